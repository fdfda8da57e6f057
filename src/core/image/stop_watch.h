#pragma once

// Inside the image engine only (it includes libvips): a stop heard while a
// picture is being computed.

#include "core/paths.h"
#include "core/problem.h"

#include "core/image/vips.h"

namespace tovalin::core {

// While it lives, `image` and every image computed from it report their
// progress, and a stop asked of `progress` kills the computation: the
// operation that pulls pixels fails, and stopped() then tells that the
// failure was the stop. A picture of tens of megapixels takes seconds to
// decode and encode; without this a stop waited for it. One thread.
class StopWatch
{
public:
    StopWatch(vips::VImage& image, const Progress& progress) : progress_(progress)
    {
        if (!progress_.can_stop())
            return;
        image_ = image.get_image();
        g_object_ref(image_);
        vips_image_set_progress(image_, TRUE);
        handler_ = g_signal_connect(image_, "eval", G_CALLBACK(&StopWatch::_eval), this);
    }
    ~StopWatch()
    {
        if (!image_)
            return;
        g_signal_handler_disconnect(image_, handler_);
        g_object_unref(image_);
    }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // Throws Stopped when the stop killed the computation.
    void rethrow_stop() const
    {
        if (killed_)
            throw Stopped();
    }

private:
    static void _eval(VipsImage* image, VipsProgress*, StopWatch* self)
    {
        if (self->progress_.stop_requested()) {
            self->killed_ = true;
            vips_image_set_kill(image, TRUE);
        }
    }

    const Progress& progress_;
    VipsImage* image_ = nullptr;
    gulong handler_ = 0;
    bool killed_ = false;
};

}  // namespace tovalin::core
