#include "core/render/render_workers.h"

#include "core/image/images.h"
#include "core/platform.h"
#include "core/problem.h"
#include "core/render/page_renderer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovalin::core {

namespace {

// What a worker holds besides its page, measured on a 1300-page manual: the
// process itself (the libraries' data, the document's parsed objects, the
// allocator's spare memory), counted once per worker. The libraries' code
// is shared between the processes and counted in the parent.
constexpr qint64 WORKER_FOOTPRINT = qint64(30) << 20;
// A page in a worker: its bitmap (4 bytes a pixel), flattened in place, and
// the encoder's buffers and output (at most as large again).
constexpr qint64 BYTES_PER_PAGE_PIXEL = 8;
// A worker's start (the program, the image library, the document) costs
// about as much processor time as drawing six pages: fewer pages than this
// a worker are drawn sooner in the calling process (measured on two cores).
constexpr int PAGES_PER_WORKER = 16;
// What the workers of one job may hold at once, so that the whole job (the
// parent holds its own document and the finished pages waiting for their
// turn) stays within 250 MB for ordinary pages at 150 dpi.
constexpr qint64 WORKERS_BUDGET = qint64(170) << 20;

#ifdef TOVALIN_TEST_HOOKS
// A test's worker dies on this page (1-based) before answering, as a worker
// that crashes inside the renderer would. Read in the worker only, and only
// in a build made with its tests: a shipped program has no such hook.
constexpr char CRASH_PAGE_VARIABLE[] = "TOVALIN_RENDER_WORKER_CRASH_PAGE";
#endif
// How many workers a job uses, when set (0: none); see render_workers_for.
constexpr char WORKERS_VARIABLE[] = "TOVALIN_RENDER_WORKERS";

std::atomic<bool> serves{false};
std::mutex settings_lock;
QString chosen_program;
int chosen_count = -1;

// The orders and answers: each message is its length (4 bytes, little
// endian, what follows), a kind byte, and its fields: numbers as 4 bytes,
// texts and bytes as their length and then themselves.
//   parent to worker: 'J' file, password, jpg (once, first); 'P' page, width, height
//   worker to parent: 'R' page, bytes; 'E' page, problem code ("" for none), detail
class Message
{
public:
    explicit Message(char kind) { data_.append(4, '\0').append(kind); }
    Message& number(qint32 n)
    {
        const quint32 u = quint32(n);
        const char b[4] = {char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff), char((u >> 24) & 0xff)};
        data_.append(b, 4);
        return *this;
    }
    Message& text(const char* p, qsizetype size)
    {
        number(qint32(size));
        data_.append(p, size);
        return *this;
    }
    Message& text(const QByteArray& b) { return text(b.constData(), b.size()); }
    const QByteArray& done()
    {
        const quint32 size = quint32(data_.size() - 4);
        for (int i = 0; i < 4; ++i)
            data_[i] = char((size >> (8 * i)) & 0xff);
        return data_;
    }

private:
    QByteArray data_;
};

quint32 read_u32(const char* p)
{
    return quint32(uchar(p[0])) | quint32(uchar(p[1])) << 8 | quint32(uchar(p[2])) << 16 | quint32(uchar(p[3])) << 24;
}

// Reads the fields of a message's body in order; a field past the end reads
// as empty and makes the message malformed.
class Fields
{
public:
    explicit Fields(QByteArrayView body) : body_(body) {}
    char kind()
    {
        if (body_.isEmpty()) {
            bad_ = true;
            return 0;
        }
        pos_ = 1;
        return body_[0];
    }
    qint32 number()
    {
        if (pos_ + 4 > body_.size()) {
            bad_ = true;
            return 0;
        }
        const qint32 n = qint32(read_u32(body_.data() + pos_));
        pos_ += 4;
        return n;
    }
    QByteArrayView text()
    {
        const qint32 size = number();
        if (size < 0 || pos_ + size > body_.size()) {
            bad_ = true;
            return {};
        }
        const QByteArrayView t = body_.sliced(pos_, size);
        pos_ += size;
        return t;
    }
    bool bad() const { return bad_; }

private:
    QByteArrayView body_;
    qsizetype pos_ = 0;
    bool bad_ = false;
};

bool read_exact(std::FILE* in, char* p, size_t size)
{
    return std::fread(p, 1, size, in) == size;
}

// The next message's body from the parent; false at the end of the input.
bool read_message(std::FILE* in, QByteArray& body)
{
    char head[4];
    if (!read_exact(in, head, 4))
        return false;
    const quint32 size = read_u32(head);
    // The largest order is a file name and a password.
    if (size > (quint32(1) << 24))
        return false;
    body.resize(qsizetype(size));
    return read_exact(in, body.data(), size);
}

bool write_message(std::FILE* out, const QByteArray& m)
{
    return std::fwrite(m.constData(), 1, size_t(m.size()), out) == size_t(m.size()) && std::fflush(out) == 0;
}

// Draws the pages the parent asks for, one at a time, until its input
// closes. Returns the exit code.
int serve(std::FILE* in, std::FILE* out)
{
    QByteArray body;
    if (!read_message(in, body))
        return 0;
    Fields job(body);
    if (job.kind() != 'J')
        return 2;
    const QString file = QString::fromUtf8(job.text());
    const QString password = QString::fromUtf8(job.text());
    const bool jpg = job.number() != 0;
    const int dpi = job.number();
    if (job.bad())
        return 2;
    // The parent has opened the same file already; a failure here is told
    // with the first page, like any page's.
    std::unique_ptr<PageRenderer> doc;
    std::exception_ptr refused;
    try {
        doc = PageRenderer::as_is(to_path(file), password);
    } catch (...) {
        refused = std::current_exception();
    }
#ifdef TOVALIN_TEST_HOOKS
    const int crash_page = qEnvironmentVariableIntValue(CRASH_PAGE_VARIABLE);
#else
    constexpr int crash_page = 0;
#endif

    while (read_message(in, body)) {
        Fields order(body);
        if (order.kind() != 'P')
            return 2;
        const qint32 page = order.number();
        const qint32 width = order.number();
        const qint32 height = order.number();
        if (order.bad())
            return 2;
        if (crash_page > 0 && page + 1 == crash_page)
            std::_Exit(3);
        QByteArray answer;
        try {
            if (refused)
                std::rethrow_exception(refused);
            const std::string bytes = encode_rendered(doc->render(page, QSize(width, height)), jpg, dpi);
            answer = Message('R').number(page).text(bytes.data(), qsizetype(bytes.size())).done();
        } catch (const PdfProblem& p) {
            answer = Message('E').number(page).text(QByteArray(name(p.code))).text(p.detail.toUtf8()).done();
        } catch (const std::exception& e) {
            answer = Message('E').number(page).text(QByteArray()).text(QByteArray(e.what())).done();
        }
        // A parent that is gone ends the worker here.
        if (!write_message(out, answer))
            return 1;
    }
    return 0;
}

QString worker_program()
{
    const std::lock_guard guard(settings_lock);
    if (!chosen_program.isEmpty())
        return chosen_program;
    return serves.load() && QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

}  // namespace

int render_worker_main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], RENDER_WORKER_ARG) != 0) {
        serves.store(true);
        return -1;
    }
    // The parent decides when a worker ends: Ctrl-C in a terminal reaches
    // every process of the terminal, and the parent finishes its pages.
    platform::ignore_interrupt();
    platform::reuse_page_buffers();
    std::FILE* out = platform::take_standard_output();
    if (!out)
        return 2;
    // Nothing of Qt's notes reaches the parent.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            std::abort();
        }
    });
    init_images(argv[0]);
    // Qt Pdf draws without a GUI application object: the worker needs no
    // platform plugin and no display.
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);
    const int code = serve(stdin, out);
    std::fclose(out);
    return code;
}

void set_render_worker_program(const QString& program)
{
    const std::lock_guard guard(settings_lock);
    chosen_program = program;
}

void set_render_workers(int count)
{
    const std::lock_guard guard(settings_lock);
    chosen_count = count;
}

int render_worker_count(int cores, int pages, qint64 page_pixels)
{
    // Two cores are worth two workers too: this process keeps both busy (one
    // draws while the other encodes), but drawing is serialised inside Qt
    // Pdf, and two workers, each with its own document, finished 200 pages
    // in 0.67x (PNG) and 0.82x (JPG) of its time; at 32 pages they were
    // about as fast (0.85x PNG, 1.04x JPG).
    if (cores < 2 || pages < 2)
        return 0;
    const qint64 each = WORKER_FOOTPRINT + std::max<qint64>(page_pixels, 1) * BYTES_PER_PAGE_PIXEL;
    const qint64 fit = WORKERS_BUDGET / each;
    const int count = int(std::min<qint64>({qint64(cores), qint64(pages / PAGES_PER_WORKER), fit}));
    // One worker draws no faster than this process does, and costs its start.
    return count >= 2 ? count : 0;
}

int render_workers_for(int pages, qint64 page_pixels)
{
    int count = -1;
    {
        const std::lock_guard guard(settings_lock);
        count = chosen_count;
    }
    // The environment can choose too (a machine the count misjudges, the
    // tests of the command-line tool).
    if (count < 0 && qEnvironmentVariableIsSet(WORKERS_VARIABLE))
        count = std::max(0, qEnvironmentVariableIntValue(WORKERS_VARIABLE));
    if (count == 0 || worker_program().isEmpty())
        return 0;
    if (count > 0)
        return std::min(count, pages);
    return render_worker_count(QThread::idealThreadCount(), pages, page_pixels);
}

struct RenderWorkers::Pool
{
    struct Worker
    {
        std::unique_ptr<QProcess> process;
        QByteArray input;  // answers read, not yet whole
        int k = -1;        // the page in hand, -1 when idle
        int page = -1;
        bool ended = true;  // never started, or ended
    };

    // First: the thread's event dispatcher must exist before any process
    // (its pipes are watched by it).
    QEventLoop loop;
    bool waiting = false;
    QString program;
    QByteArray job;
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<RenderedPage> finished;

    void spawn(Worker& w)
    {
        // The one it replaces has ended; it tells nothing more.
        if (w.process)
            QObject::disconnect(w.process.get(), nullptr, nullptr, nullptr);
        w.process.reset();
        w.input.clear();
        w.k = -1;
        auto p = std::make_unique<QProcess>();
        p->setProgram(program);
        p->setArguments({QString::fromLatin1(RENDER_WORKER_ARG)});
        p->setStandardErrorFile(QProcess::nullDevice());
        QProcess* raw = p.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [this, &w] { _read(w); });
        QObject::connect(raw, &QProcess::finished, raw, [this, &w] { _ended(w); });
        p->start();
        if (!p->waitForStarted(30000))
            throw std::runtime_error(QStringLiteral("cannot start the page renderer %1: %2").arg(program, p->errorString()).toStdString());
        w.ended = false;
        p->write(job);
        w.process = std::move(p);
    }

    void _done(RenderedPage page)
    {
        finished.push_back(std::move(page));
        if (waiting)
            loop.quit();
    }

    void _read(Worker& w)
    {
        if (!w.process)
            return;
        w.input += w.process->readAllStandardOutput();
        while (w.input.size() >= 4) {
            const qsizetype size = qsizetype(read_u32(w.input.constData()));
            if (w.input.size() < 4 + size)
                break;
            Fields answer(QByteArrayView(w.input).sliced(4, size));
            const char kind = answer.kind();
            const qint32 page = answer.number();
            RenderedPage done;
            done.k = w.k;
            if (kind == 'R') {
                done.bytes = answer.text().toByteArray().toStdString();
            } else if (kind == 'E') {
                const QByteArray text = answer.text().toByteArray();
                const QString detail = QString::fromUtf8(answer.text());
                // A code this program does not know (a worker of another
                // build) is told as the detail alone.
                PdfCode code{};
                done.failure = pdf_code(text.toStdString(), code)
                                   ? std::make_exception_ptr(PdfProblem(code, detail))
                                   : std::make_exception_ptr(std::runtime_error(detail.toStdString()));
            }
            w.input.remove(0, 4 + size);
            if ((kind != 'R' && kind != 'E') || answer.bad() || w.k < 0 || page != w.page) {
                // Not an answer to what it was asked: the page fails as if
                // the worker had died on it.
                w.process->kill();
                return;
            }
            w.k = -1;
            _done(std::move(done));
        }
    }

    void _ended(Worker& w)
    {
        _read(w);
        w.ended = true;
        if (w.k < 0)
            return;
        RenderedPage failed;
        failed.k = w.k;
        failed.failure = std::make_exception_ptr(PdfProblem(PdfCode::crashed, QString::number(w.page + 1)));
        w.k = -1;
        _done(std::move(failed));
    }
};

RenderWorkers::RenderWorkers(const fs::path& file, const QString& password, bool jpg, int dpi, int count)
    : pool_(std::make_unique<Pool>())
{
    pool_->program = worker_program();
    pool_->job = Message('J').text(to_qstring(file).toUtf8()).text(password.toUtf8()).number(jpg ? 1 : 0).number(dpi).done();
    for (int i = 0; i < std::max(count, 1); ++i)
        pool_->workers.push_back(std::make_unique<Pool::Worker>());
    // The first start tells whether the program can serve at all; the
    // others are started as pages are handed out.
    pool_->spawn(*pool_->workers.front());
}

RenderWorkers::~RenderWorkers()
{
    for (const auto& w : pool_->workers) {
        if (!w->process)
            continue;
        QObject::disconnect(w->process.get(), nullptr, nullptr, nullptr);
        if (w->ended)
            continue;
        if (w->k >= 0)
            w->process->kill();
        else
            w->process->closeWriteChannel();
    }
    for (const auto& w : pool_->workers) {
        if (!w->process || w->ended)
            continue;
        if (!w->process->waitForFinished(5000)) {
            w->process->kill();
            w->process->waitForFinished(5000);
        }
    }
}

bool RenderWorkers::idle() const
{
    return std::any_of(pool_->workers.begin(), pool_->workers.end(), [](const auto& w) { return w->k < 0; });
}

void RenderWorkers::start(int k, int page, QSize size)
{
    Pool::Worker* free = nullptr;
    // A running worker first; then one to start.
    for (const auto& w : pool_->workers) {
        if (w->k < 0 && !w->ended) {
            free = w.get();
            break;
        }
    }
    if (!free) {
        for (const auto& w : pool_->workers) {
            if (w->k < 0) {
                free = w.get();
                break;
            }
        }
        if (!free)
            throw std::logic_error("no free page renderer");
        pool_->spawn(*free);
    }
    free->k = k;
    free->page = page;
    free->process->write(Message('P').number(page).number(size.width()).number(size.height()).done());
}

std::vector<RenderedPage> RenderWorkers::wait(int ms)
{
    if (pool_->finished.empty()) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &pool_->loop, &QEventLoop::quit);
        timer.start(ms);
        pool_->waiting = true;
        pool_->loop.exec();
        pool_->waiting = false;
    }
    return std::exchange(pool_->finished, {});
}

}  // namespace tovalin::core
