#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>

namespace tovalin::ui {

// Lets a background thread post a call to an object on the user-interface
// thread that may be destroyed meanwhile: the object closes the mailbox in
// its destructor, after which posts vanish. A call posted before that and
// not yet delivered is dropped by Qt with the object.
struct Mailbox
{
    explicit Mailbox(QObject* target) : target(target) {}

    void post(std::function<void()> call)
    {
        std::lock_guard guard(lock);
        if (target)
            QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
    }

    void close()
    {
        std::lock_guard guard(lock);
        target = nullptr;
    }

    std::mutex lock;
    QObject* target;
};

}  // namespace tovalin::ui
