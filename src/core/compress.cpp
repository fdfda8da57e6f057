#include "core/compress.h"

#include "core/image/images.h"
#include "core/image/reencode.h"
#include "core/pdf/optimise.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tovalin::core {

namespace {

// Thrown from the write check when the output is not smaller than the source.
struct NotSmaller
{
    qint64 size;
};

// A resolution on paper and a JPEG quality.
struct Setting
{
    double dpi;
    int quality;
};

// The settings pictures are brought down by, from the gentlest to the
// smallest acceptable one. "balanced" starts at the first, "strong" at the
// fourth; a target size goes further down, picture by picture, to the last.
constexpr Setting STEPS[] = {{150, 75}, {125, 70}, {110, 65}, {100, 60}, {90, 55}, {80, 48}, {72, 40}};
constexpr int STEP_COUNT = int(std::size(STEPS));
static_assert(STEPS[STEP_COUNT - 1].dpi == SMALLEST_DPI && STEPS[STEP_COUNT - 1].quality == SMALLEST_QUALITY);

int _first_step(const QString& level)
{
    if (level == u"lossless")
        return LOSSLESS;
    if (level == u"balanced")
        return 0;
    if (level == u"strong")
        return 3;
    throw std::runtime_error("unknown compression level: " + level.toStdString());
}

// A JPEG is stored anew at its own size only when its quality is more than
// this above the quality wanted; closer, a new generation loses detail for
// little gain.
constexpr int QUALITY_MARGIN = 10;

// A picture of the document and how far it has been brought down.
struct PictureEntry : DocumentPicture
{
    int index = 0;  // in the optimiser's list
    // What is stored now (`stored`, `mask_stored`), and the step tried last
    // (LOSSLESS: none, or the samples stored anew without loss).
    int step = LOSSLESS;
    bool changed = false;       // stored anew, smaller
    int quality = -1;           // of a JPEG, estimated once read; 0 when unknown
    bool flat = false;          // flat colour, stored without loss (samples only)
    bool looked = false;        // whether `flat` is known
    bool lossless_tried = false;

    // The size wanted at `dpi`, as a share of the present one.
    double scale(double dpi) const { return std::max(inch_w * dpi / w, inch_h * dpi / h); }
    qint64 bytes() const { return stored + mask_stored; }
};

// The job that stores `p` at `step`, read from its source; nothing when that
// step cannot make it smaller (a JPEG already at the size and quality, flat
// colour already stored without loss at this size) or its data cannot be
// read faithfully. `pressed`: a target size asks for more than the level.
std::optional<PictureJob> _job_for(const PdfOptimiser& doc, PictureEntry& p, int step, bool pressed)
{
    PictureJob job;
    job.jpeg = p.jpeg;
    job.w = p.w;
    job.h = p.h;
    job.bands = p.bands;
    job.scale = step == LOSSLESS ? 1 : p.scale(STEPS[step].dpi);
    job.quality = step == LOSSLESS ? LOSSLESS : STEPS[step].quality;
    job.flat = p.looked ? int(p.flat) : -1;
    // Checked before any pixel is decoded: the dictionary, and the JPEG's
    // header below, may declare far more than the stream holds.
    if (qint64(p.w) * p.h > pixel_limit(QStringLiteral("JPEG")))
        return std::nullopt;
    if (p.jpeg) {
        if (step == LOSSLESS)
            return std::nullopt;
        std::optional<std::string> data = doc.picture_data(p.index);
        if (!data)
            return std::nullopt;
        job.data = std::move(*data);
        const std::string& raw = job.data;
        if (raw.size() < 4 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xD8)
            return std::nullopt;
        if (p.quality < 0)
            p.quality = jpeg_quality(raw);
        const bool requality = p.quality == 0 || p.quality > job.quality + (pressed ? 0 : QUALITY_MARGIN);
        if (job.scale >= 1 && !requality)
            return std::nullopt;
        if (!jpeg_declares(raw, p.w, p.h, p.bands))
            return std::nullopt;
        if (p.bands == 4 && !adobe_marked(raw))
            return std::nullopt;
    } else {
        const bool lossless = step == LOSSLESS || (p.looked && p.flat);
        if (lossless && job.scale >= 1 && p.lossless_tried)
            return std::nullopt;
        std::optional<std::string> data = doc.picture_data(p.index);
        if (!data)
            return std::nullopt;
        job.data = std::move(*data);
    }
    // The mask is read to be resampled, or to tell what of the samples
    // shows.
    if (p.has_mask && (job.scale < 1 || (!p.jpeg && !p.looked))) {
        if (std::optional<std::string> data = doc.mask_data(p.index)) {
            job.mask = std::move(*data);
            job.mask_w = p.mask_w;
            job.mask_h = p.mask_h;
        }
    }
    return job;
}

// Puts `s`, made at `step`, in the document in place of what `p` stores now
// when it is smaller. Returns whether it did.
bool _adopt(PdfOptimiser& doc, PictureEntry& p, const StoredPicture& s, int step)
{
    p.looked = p.looked || !p.jpeg;
    if (!p.jpeg)
        p.flat = s.flat;
    if (!p.jpeg && (s.flat || step == LOSSLESS) && s.w == p.w && s.h == p.h)
        p.lossless_tried = true;
    const bool new_mask = !s.mask.empty();
    const qint64 mask_size = new_mask ? qint64(s.mask.size()) : p.mask_stored;
    if (qint64(s.data.size()) + mask_size >= p.bytes())
        return false;
    doc.replace(p.index, s);
    p.stored = qint64(s.data.size());
    p.mask_stored = mask_size;
    p.step = step;
    p.changed = true;
    return true;
}

// The pictures stored anew at once: one a core.
std::size_t _cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// Whether any picture can still be brought a step further down.
bool _can_go_further(const std::vector<PictureEntry>& pictures)
{
    return std::any_of(pictures.begin(), pictures.end(), [](const PictureEntry& p) { return p.step < STEP_COUNT - 1; });
}

// Stores pictures anew on every core: each item of `work` is a picture and
// the step to try. The data is read from the document on this thread, the
// decoding and encoding done by workers, one a core, with at most BUDGET
// bytes of pictures handed to them at once. done(picture, step) after each
// item, tried or not. The stop is heard between pictures: the workers
// finish theirs, then Stopped is thrown.
void _store_all(PdfOptimiser& doc, const std::vector<std::pair<PictureEntry*, int>>& work, bool pressed, const Progress& progress,
                const std::function<void(PictureEntry&, int step)>& done)
{
    constexpr std::size_t BUDGET = std::size_t(512) << 20;
    const std::size_t threads = _cores();
    struct Flight
    {
        PictureEntry* picture;
        int step;
        std::size_t bytes;
        std::future<std::optional<StoredPicture>> result;
    };
    std::deque<Flight> flights;
    std::size_t held = 0;
    const auto land = [&] {
        Flight f = std::move(flights.front());
        flights.pop_front();
        held -= f.bytes;
        std::optional<StoredPicture> s = f.result.get();
        if (s)
            _adopt(doc, *f.picture, *s, f.step);
        else if (!f.picture->jpeg && f.step == LOSSLESS)
            f.picture->lossless_tried = true;
        done(*f.picture, f.step);
    };
    try {
        for (auto& [p, step] : work) {
            if (progress.stop_requested())
                throw Stopped();
            std::optional<PictureJob> job;
            try {
                job = _job_for(doc, *p, step, pressed);
            } catch (const std::exception&) {
                // Unreadable data: the picture stays as it is.
            }
            if (!job) {
                done(*p, step);
                continue;
            }
            const std::size_t bytes = job->data.size() + job->mask.size();
            while (!flights.empty() && (flights.size() >= threads || held + bytes > BUDGET))
                land();
            held += bytes;
            flights.push_back({p, step, bytes, std::async(std::launch::async, [j = std::move(*job)] {
                                   return store_picture(j);
                               })});
        }
        while (!flights.empty())
            land();
    } catch (...) {
        // The workers own their data; they are waited for before leaving.
        for (auto& f : flights)
            f.result.wait();
        throw;
    }
    if (progress.stop_requested())
        throw Stopped();
}

qint64 _size_of(const fs::path& p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : qint64(n);
}

// Thrown from the write check when the output is over the target and
// pictures can still be brought down.
struct TooBig
{
    qint64 size;
};

// Brings pictures down, the largest first, each a step at a time, until
// their bytes fit `room` or none can go further. Returns whether any changed.
bool _step_down(PdfOptimiser& doc, std::vector<PictureEntry>& pictures, qint64 room, const Progress& progress)
{
    const std::size_t threads = _cores();
    bool changed = false;
    for (;;) {
        qint64 total = 0;
        std::vector<PictureEntry*> open;
        for (auto& p : pictures) {
            total += p.bytes();
            if (p.step < STEP_COUNT - 1)
                open.push_back(&p);
        }
        if (total <= room || open.empty())
            return changed;
        std::sort(open.begin(), open.end(), [](const PictureEntry* a, const PictureEntry* b) { return a->bytes() > b->bytes(); });
        // As many of the largest as there are cores, or as cover what is
        // over, counting a third of each.
        std::vector<std::pair<PictureEntry*, int>> work;
        qint64 covered = 0;
        for (PictureEntry* p : open) {
            if (work.size() >= threads && covered >= total - room)
                break;
            work.emplace_back(p, p->step + 1);
            covered += p->bytes() / 3;
        }
        _store_all(doc, work, true, progress, [&](PictureEntry& p, int tried) {
            // A step that could not make it smaller still counts as tried.
            if (p.step < tried)
                p.step = tried;
            else
                changed = true;
        });
    }
}

}  // namespace

CompressResult compress_pdf(const fs::path& path, const fs::path& out, const QString& level, const QString& password,
                            const Progress& progress, bool keep_password, qint64 max_bytes)
{
    const int first = _first_step(level);
    std::optional<PdfOptimiser> opened;
    try {
        opened.emplace(path, password, &progress);
    } catch (const Stopped&) {
        CompressResult stopped;
        stopped.stopped = true;
        return stopped;
    }
    PdfOptimiser& doc = *opened;
    CompressResult result;
    result.before = _size_of(path);
    result.target = std::max<qint64>(0, max_bytes);
    try {
        std::vector<PictureEntry> pictures;
        for (std::size_t i = 0; i < doc.pictures().size(); ++i) {
            PictureEntry p;
            static_cast<DocumentPicture&>(p) = doc.pictures()[i];
            p.index = int(i);
            pictures.push_back(p);
        }
        const int total = int(pictures.size()) + 1;
        {
            std::vector<std::pair<PictureEntry*, int>> work;
            for (auto& p : pictures)
                work.emplace_back(&p, first);
            int finished = 0;
            _store_all(doc, work, false, progress, [&](PictureEntry& p, int tried) {
                // The level's own step counts as tried, smaller or not.
                p.step = std::max(p.step, tried);
                progress(++finished, total, p.page);
            });
        }
        // Pictures stored anew are not compressed again; the others are, as
        // any stream.
        doc.recompress_rest();

        const QString protect = keep_password && !password.isEmpty() && doc.needed_password() ? password : QString();
        // A copy that saves less than this share is not worth a second file.
        const qint64 worth = result.before - std::max<qint64>(1, result.before / 100);
        for (;;) {
            try {
                result.out = doc.save(out, [&](const fs::path& tmp) {
                    result.after = _size_of(tmp);
                    if (result.target > 0 && result.after > result.target && _can_go_further(pictures))
                        throw TooBig{result.after};
                    if (result.after > worth)
                        throw NotSmaller{result.after};
                }, protect, &progress);
                break;
            } catch (const TooBig& big) {
                qint64 held = 0;
                for (auto& p : pictures)
                    held += p.bytes();
                // What is not pictures stays; the pictures get what is left,
                // less a little for what the estimate misses, and less again
                // while that is not enough.
                qint64 room = result.target - (big.size - held) - result.target / 50;
                while (!_step_down(doc, pictures, room, progress) && _can_go_further(pictures))
                    room -= std::max<qint64>(result.target / 20, 1);
            }
        }
        for (auto& p : pictures)
            result.pictures += p.changed ? 1 : 0;
        result.target_missed = result.target > 0 && result.after > result.target;
        if (progress)
            progress(total, total);
    } catch (const Stopped&) {
        result.out.clear();
        result.stopped = true;
    } catch (const NotSmaller&) {
        result.out.clear();
        if (progress)
            progress(1, 1);
    }
    return result;
}

}  // namespace tovalin::core
