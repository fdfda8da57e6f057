#include "core/pdf/pdf.h"

#include "core/pdf/catalogue.h"
#include "core/pdf/document.h"
#include "core/pdf/unsign.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>

namespace tovalin::core {

namespace {

std::vector<QPDFPageObjectHelper> _pages(QPDF& pdf)
{
    return QPDFPageDocumentHelper(pdf).getAllPages();
}

// Whether pages (or the form XObjects they draw) share resource dictionaries.
// Only then can a page carry resources it never uses, and only then is it
// worth parsing its content to drop them.
bool _shares_resources(QPDF& pdf)
{
    std::set<QPDFObjGen> seen_resources;
    std::set<QPDFObjGen> seen_nodes;
    std::deque<QPDFObjectHandle> queue;
    for (auto& page : _pages(pdf))
        queue.push_back(page.getObjectHandle());
    while (!queue.empty()) {
        QPDFObjectHandle node = queue.front();
        queue.pop_front();
        if (node.isIndirect() && !seen_nodes.insert(node.getObjGen()).second)
            continue;
        QPDFObjectHandle dict = node.isStream() ? node.getDict() : node;
        if (!dict.isDictionary())
            continue;
        QPDFObjectHandle resources = dict.getKey("/Resources");
        if (resources.isIndirect() && !seen_resources.insert(resources.getObjGen()).second)
            return true;
        if (!resources.isDictionary())
            continue;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (xobjects.isIndirect() && !seen_resources.insert(xobjects.getObjGen()).second)
            return true;
        if (!xobjects.isDictionary())
            continue;
        for (auto& [key, xobject] : xobjects.ditems())
            if (xobject.isFormXObject())
                queue.push_back(xobject);
    }
    return false;
}

// An open source document and what copying out of it needs to remember.
struct SourceDocument
{
    fs::path path;
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFPageObjectHelper> pages;
    PDFVersion version;
    std::optional<bool> shared;
    std::set<QPDFObjGen> pruned;
    std::unique_ptr<catalogue::Index> index;
    // The password its outputs are protected with; empty for none.
    std::string protect;
    // Whether it is digitally signed: its outputs then carry no signature.
    bool is_signed = false;

    SourceDocument(fs::path path, std::unique_ptr<QPDF> pdf) : path(std::move(path)), pdf(std::move(pdf)) {}
    SourceDocument(SourceDocument&&) = default;
    SourceDocument& operator=(SourceDocument&&) = default;
    ~SourceDocument()
    {
        index.reset();
        pages.clear();
        release_document(std::move(pdf));
    }

    // What the document's catalogue says of its pages, read once.
    catalogue::Index* catalogue()
    {
        if (!index)
            index = std::make_unique<catalogue::Index>(*pdf);
        return index.get();
    }

    // Whether pages share resources, found once; inherited attributes are
    // pushed down to the pages first so that the test sees what each uses.
    bool shares_resources()
    {
        if (!shared) {
            pdf->pushInheritedAttributesToPage();
            shared = _shares_resources(*pdf);
        }
        return *shared;
    }
};

SourceDocument _load(const fs::path& path, const QString& password, bool keep_password = false,
             const Progress* progress = nullptr)
{
    bool without_password = false;
    SourceDocument source(path, open_pdf(path, password, progress, &without_password));
    if (keep_password && !without_password && source.pdf->isEncrypted())
        source.protect = password.toStdString();
    try {
        source.pages = _pages(*source.pdf);
        // qpdf builds a regular expression on every call of this.
        source.version = source.pdf->getVersionAsPDFVersion();
        source.is_signed = holds_signature(*source.pdf);
    } catch (...) {
        translate_pdf_error(path);
    }
    return source;
}

// _load, hearing a stop meanwhile: nothing when asked to stop.
std::optional<SourceDocument> _load_or_stop(const fs::path& path, const QString& password, bool keep_password,
                                     const Progress& progress)
{
    try {
        return _load(path, password, keep_password, &progress);
    } catch (const Stopped&) {
        return std::nullopt;
    }
}

// Refuses a document whose catalogue is not an object of its own: qpdf
// finds a page in such a file, but readers find none, and the file written
// from it opens nowhere.
void _check_catalogue(SourceDocument& source)
{
    if (!source.pdf->getTrailer().getKey("/Root").isIndirect())
        throw PdfProblem(PdfCode::empty, QStringLiteral("the document has no pages"));
}

// A new document built from pages of open sources, in parts: each part's
// pages come from one source, whose bookmarks, names, links and form fields
// go with them. The sources must outlive it: qpdf reads their stream data
// only when the new document is written.
class NewDocument
{
public:
    // `titled`: each part's bookmarks go under one named after its file.
    // `only`: the operation's one output, which may stay until the program
    // exits (see free_documents_at_exit); the many outputs of a split are
    // freed as they are written.
    explicit NewDocument(bool titled = false, bool only = false) : titled(titled), only(only)
    {
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
    }

    ~NewDocument()
    {
        copies.clear();
        parts.clear();
        if (only)
            release_document(std::move(owned));
    }

    // Starts a part of pages from `source` and returns its number.
    std::size_t begin(SourceDocument& source)
    {
        if (protect.empty())
            protect = source.protect;
        is_signed = is_signed || source.is_signed;
        parts.push_back({source.catalogue(), {}, {}, stem(source.path).toStdString(), to_qstring(source.path.filename())});
        return parts.size() - 1;
    }

    // Adds page `index` of `source` to the end of the document, in the part
    // begun last; returns the output's page.
    QPDFObjectHandle add(SourceDocument& source, int index) { return add_to(parts.size() - 1, source, index); }

    // The same in part `part`, which must have been begun with `source`: a
    // part's pages need not lie next to each other in the document.
    QPDFObjectHandle add_to(std::size_t part, SourceDocument& source, int index)
    {
        QPDFPageObjectHelper page = source.pages.at(std::size_t(index));
        const QPDFObjGen og = page.getObjectHandle().getObjGen();
        const auto key = std::make_pair(source.pdf->getUniqueId(), og);
        QPDFObjectHandle added;
        if (auto it = copies.find(key); it != copies.end()) {
            // A page object may stand only once in a page tree: a repeat is
            // a page object of its own sharing the first one's contents.
            added = QPDFPageObjectHelper(it->second).shallowCopyPage().getObjectHandle();
        } else {
            // copyForeignObject would push inherited attributes itself;
            // doing it first lets the sharing test see what each page uses.
            if (source.shares_resources() && source.pruned.insert(og).second)
                page.removeUnreferencedResources();
            added = pdf.copyForeignObject(page.getObjectHandle());
            copies.emplace(key, added);
            version.updateIfGreater(source.version);
        }
        pdf.addPage(added, false);
        parts.at(part).from.push_back(page.getObjectHandle());
        parts.at(part).to.push_back(added);
        return added;
    }

    // Adds an empty page of `w` × `h` points, in no part, to the end of the
    // document; returns it.
    QPDFObjectHandle add_blank(double w, double h)
    {
        QPDFObjectHandle box = QPDFObjectHandle::newArray();
        for (double v : {0.0, 0.0, w, h})
            box.appendItem(QPDFObjectHandle::newReal(v, 2, true));
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", box);
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        page.replaceKey("/Contents", pdf.newStream(""));
        pdf.addPage(page, false);
        return page;
    }

    fs::path save(const fs::path& out, const Progress* progress = nullptr, PdfNotes* notes = nullptr)
    {
        catalogue::carry(pdf, parts, false, titled, notes);
        if (is_signed)
            unsign(pdf);
        return save_pdf(pdf, out, version, {}, progress, protect);
    }

private:
    std::unique_ptr<QPDF> owned = std::make_unique<QPDF>();
    QPDF& pdf = *owned;
    bool titled;
    bool only;
    std::string protect;
    bool is_signed = false;  // a page comes from a signed source
    PDFVersion version{1, 3};
    std::map<std::pair<unsigned long long, QPDFObjGen>, QPDFObjectHandle> copies;
    std::vector<catalogue::Part> parts;
};

// The source document itself with its pages replaced by `order` (0-based,
// repeats allowed), written to `out`. Its catalogue stays, pruned of what
// pointed at the pages that left.
fs::path _rewrite(SourceDocument& source, const std::vector<int>& order, const fs::path& out, const Progress& progress)
{
    QPDF& pdf = *source.pdf;
    catalogue::Part part{source.catalogue(), {}, {}, {}};
    const bool shared = source.shares_resources();
    // The page tree becomes one node listing the pages in their new order
    // (their inherited attributes were pushed down to them above); editing
    // it page by page would trust counts that damaged files get wrong.
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    std::set<int> placed;
    for (int i : order) {
        QPDFPageObjectHelper page = source.pages.at(std::size_t(i));
        QPDFPageObjectHelper added = page;
        if (placed.insert(i).second) {
            // Resources shared with pages that leave would take those
            // pages' pictures along.
            if (shared)
                page.removeUnreferencedResources();
        } else {
            added = page.shallowCopyPage();
        }
        added.getObjectHandle().replaceKey("/Parent", tree);
        kids.appendItem(added.getObjectHandle());
        part.from.push_back(page.getObjectHandle());
        part.to.push_back(added.getObjectHandle());
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
    pdf.updateAllPagesCache();
    std::vector<catalogue::Part> parts{std::move(part)};
    catalogue::carry(pdf, parts, true, false);
    if (source.is_signed)
        unsign(pdf);
    return save_pdf(pdf, out, source.version, {}, &progress, source.protect);
}

void _check_angle(int angle)
{
    if (angle % 90 != 0)
        throw std::runtime_error("angle must be a multiple of 90");
}

// The page's rotation in clockwise quarter turns, 0 to 3, inherited from the
// page tree when the page has none. A value that is not a whole number of
// quarter turns (found in damaged files) counts by its whole quarter turns.
int _quarter_turns(QPDFPageObjectHelper& page)
{
    return quarter_turns(page.getAttribute("/Rotate", false));
}

// A page's width and height in points as a reader shows it: its crop box
// (else its media box), the sides swapped when it shows turned by a quarter
// or three.
using PageSize = std::pair<double, double>;

// An A4 sheet, for a blank page that has no neighbour to take its size from.
constexpr PageSize A4{595.28, 841.89};

PageSize _turned(PageSize size, int quarters)
{
    return quarters % 2 ? PageSize{size.second, size.first} : size;
}

PageSize _box_size(QPDFPageObjectHelper& page)
{
    const QPDFObjectHandle::Rectangle box = page.getCropBox().getArrayAsRectangle();
    const double w = std::abs(box.urx - box.llx);
    const double h = std::abs(box.ury - box.lly);
    // A page without a usable box (a damaged file) still gets a blank
    // neighbour readers can show.
    return w > 0 && h > 0 ? PageSize{w, h} : A4;
}

}  // namespace

int page_count(const fs::path& path, const QString& password)
{
    return int(_pages(*open_pdf(path, password)).size());
}

fs::path merge(const std::vector<fs::path>& paths, const fs::path& out, const std::map<fs::path, QString>& passwords,
               const Progress& progress, bool keep_password, PdfNotes* notes)
{
    if (paths.empty())
        throw PdfProblem(PdfCode::empty);
    // A file listed twice is opened once, so its second copy shares fonts and
    // images with the first instead of repeating them.
    std::map<fs::path, SourceDocument> sources;
    NewDocument doc(true, true);
    const fs::path* current = nullptr;
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            current = &paths[i];
            auto it = sources.find(paths[i]);
            if (it == sources.end()) {
                const auto pw = passwords.find(paths[i]);
                it = sources.emplace(paths[i], _load(paths[i], pw == passwords.end() ? QString() : pw->second, keep_password, &progress)).first;
            }
            doc.begin(it->second);
            for (int p = 0; p < int(it->second.pages.size()); ++p) {
                doc.add(it->second, p);
                // Heard within a source too: a long one takes seconds.
                if (p % 64 == 63 && progress.stop_requested())
                    return {};
            }
            progress(int(i + 1), int(paths.size()));
            // A merge is one file: stopped before it is written, it writes
            // nothing.
            if (progress.stop_requested())
                return {};
        }
        return doc.save(out, &progress, notes);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(current ? *current : out);
    }
}

fs::path pick_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password,
                    bool keep_password, const Progress& progress)
{
    std::optional<SourceDocument> loaded = _load_or_stop(path, password, keep_password, progress);
    if (!loaded)
        return {};
    SourceDocument& source = *loaded;
    _check_catalogue(source);
    const std::vector<int> wanted = parse_ranges(spec, int(source.pages.size()));
    try {
        return _rewrite(source, wanted, out, progress);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(path);
    }
}

fs::path delete_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password,
                      bool keep_password, const Progress& progress)
{
    std::optional<SourceDocument> loaded = _load_or_stop(path, password, keep_password, progress);
    if (!loaded)
        return {};
    SourceDocument& source = *loaded;
    _check_catalogue(source);
    const int n = int(source.pages.size());
    const std::vector<int> listed = parse_ranges(spec, n);
    const std::set<int> gone(listed.begin(), listed.end());
    if (int(gone.size()) >= n)
        throw PdfProblem(PdfCode::empty, QStringLiteral("cannot delete every page"));
    try {
        std::vector<int> kept;
        for (int i = 0; i < n; ++i)
            if (!gone.count(i))
                kept.push_back(i);
        return _rewrite(source, kept, out, progress);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(path);
    }
}

fs::path rotate_pages(const fs::path& path, const QString& spec, int angle, const fs::path& out,
                      const QString& password, bool keep_password, const Progress& progress)
{
    _check_angle(angle);
    std::optional<SourceDocument> loaded = _load_or_stop(path, password, keep_password, progress);
    if (!loaded)
        return {};
    SourceDocument& source = *loaded;
    _check_catalogue(source);
    const std::vector<int> listed = parse_ranges(spec, int(source.pages.size()));
    const std::set<int> selected(listed.begin(), listed.end());
    // Every page stays, so the document itself is written out with the
    // selected pages turned; its outlines, links and forms stay intact.
    try {
        const int turns = angle / 90 % 4;
        for (int i : selected) {
            QPDFPageObjectHelper& page = source.pages[std::size_t(i)];
            const int quarter = ((_quarter_turns(page) + turns) % 4 + 4) % 4;
            page.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(quarter * 90));
        }
        if (source.is_signed)
            unsign(*source.pdf);
        return save_pdf(*source.pdf, out, source.version, {}, &progress, source.protect);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(path);
    }
}

std::vector<fs::path> split(const fs::path& path, const fs::path& out_dir, const QString& mode, const QString& spec,
                            int every, const QString& password, const Progress& progress, bool keep_password,
                            PdfNotes* notes)
{
    std::optional<SourceDocument> loaded = _load_or_stop(path, password, keep_password, progress);
    if (!loaded)
        return {};
    SourceDocument& source = *loaded;
    const int n = int(source.pages.size());
    const QString base = stem(path);

    const std::vector<std::vector<int>> groups = split_groups(mode, spec, every, n);
    const int width = int(QString::number(n).size());

    const NewFolders made({out_dir});
    create_folder(out_dir);

    std::vector<fs::path> written;
    try {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::vector<int>& group = groups[g];
            // Numbered with the width of the document's last page number, so
            // that the files sort in page order by name.
            QString label = QStringLiteral("%1").arg(group.front() + 1, width, 10, QLatin1Char('0'));
            if (group.size() > 1)
                label += u'-' + QStringLiteral("%1").arg(group.back() + 1, width, 10, QLatin1Char('0'));
            NewDocument doc;
            doc.begin(source);
            for (int i : group)
                doc.add(source, i);
            PdfNotes told;
            written.push_back(doc.save(out_dir / to_path(fit_name(base, u'_' + label + QStringLiteral(".pdf"))), &progress,
                                       &told));
            // Each file left out the same: each note once.
            for (PdfNote& note : told)
                if (notes && std::find(notes->begin(), notes->end(), note) == notes->end())
                    notes->push_back(std::move(note));
            progress(int(g + 1), int(groups.size()));
            if (progress.stop_requested())
                break;
        }
    } catch (const Stopped&) {
        return written;
    } catch (...) {
        try {
            translate_pdf_error(path);
        } catch (...) {
            made.rethrow(written);
        }
    }
    return written;
}

fs::path arrange(const std::vector<fs::path>& sources, const std::vector<PlacedPage>& pages, const fs::path& out,
                 const std::map<fs::path, QString>& passwords, const Progress& progress, bool keep_password,
                 PdfNotes* notes)
{
    if (pages.empty())
        throw PdfProblem(PdfCode::empty);
    std::map<std::pair<fs::path, int>, int> copies;
    for (const PlacedPage& p : pages) {
        _check_angle(p.turn);
        if (!p.blank() && p.source >= int(sources.size()))
            throw PdfProblem(PdfCode::range, QString::number(p.source + 1));
        if (!p.blank() && ++copies[{sources[std::size_t(p.source)], p.page}] > MAX_PAGE_COPIES)
            throw PdfProblem(PdfCode::range, QStringLiteral("page %1 of %2 listed more than %3 times")
                                          .arg(p.page + 1)
                                          .arg(to_qstring(sources[std::size_t(p.source)].filename()))
                                          .arg(MAX_PAGE_COPIES));
    }
    // A file named by two sources is opened once and is one part: its
    // fields, names and bookmarks are carried once, not renamed against
    // themselves. Parts follow the sources' order, so the first source
    // used gives the document information.
    std::map<fs::path, SourceDocument> open;
    std::vector<SourceDocument*> source_of(sources.size(), nullptr);
    std::map<SourceDocument*, std::size_t> part_of;
    NewDocument doc(false, true);
    const fs::path* current = nullptr;
    try {
        std::vector<bool> used(sources.size(), false);
        for (const PlacedPage& p : pages)
            if (!p.blank())
                used[std::size_t(p.source)] = true;
        for (std::size_t s = 0; s < sources.size(); ++s) {
            if (!used[s])
                continue;
            current = &sources[s];
            auto it = open.find(sources[s]);
            if (it == open.end()) {
                const auto pw = passwords.find(sources[s]);
                it = open.emplace(sources[s], _load(sources[s], pw == passwords.end() ? QString() : pw->second, keep_password, &progress)).first;
                part_of.emplace(&it->second, doc.begin(it->second));
            }
            source_of[s] = &it->second;
        }
        for (const PlacedPage& p : pages)
            if (!p.blank() && (p.page < 0 || p.page >= int(source_of[std::size_t(p.source)]->pages.size())))
                throw PdfProblem(PdfCode::range, QString::number(p.page + 1));

        // Each page's size as shown; a blank takes that of the page before
        // it, and the blanks before the first page that of the one after.
        const std::size_t n = pages.size();
        std::vector<PageSize> box(n, A4);
        std::vector<PageSize> shown(n, A4);
        std::vector<int> quarters(n, 0);
        std::size_t first = n;
        for (std::size_t i = 0; i < n; ++i) {
            const PlacedPage& p = pages[i];
            int turns = p.turn / 90;
            if (!p.blank()) {
                QPDFPageObjectHelper& page = source_of[std::size_t(p.source)]->pages[std::size_t(p.page)];
                turns += _quarter_turns(page);
                box[i] = _box_size(page);
                if (first == n)
                    first = i;
            }
            quarters[i] = (turns % 4 + 4) % 4;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (pages[i].blank() && i > first)
                box[i] = shown[i - 1];
            shown[i] = _turned(box[i], quarters[i]);
        }
        for (std::size_t i = std::min(first, n); i-- > 0;) {
            box[i] = i + 1 < n ? shown[i + 1] : A4;
            shown[i] = _turned(box[i], quarters[i]);
        }

        for (std::size_t i = 0; i < n; ++i) {
            const PlacedPage& p = pages[i];
            QPDFObjectHandle added;
            if (p.blank()) {
                added = doc.add_blank(box[i].first, box[i].second);
            } else {
                SourceDocument* source = source_of[std::size_t(p.source)];
                current = &source->path;
                added = doc.add_to(part_of.at(source), *source, p.page);
            }
            // Set on the output's own page object (a repeat is a copy of
            // its own), so each occurrence keeps its own turn.
            if (quarters[i] != 0 || added.hasKey("/Rotate"))
                added.replaceKey("/Rotate", QPDFObjectHandle::newInteger(quarters[i] * 90));
            progress(int(i + 1), int(n));
            // One file: stopped before it is written, it writes nothing.
            if (progress.stop_requested())
                return {};
        }
        return doc.save(out, &progress, notes);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(current ? *current : out);
    }
}

std::vector<PlacedPage> interleave_order(int fronts, int backs, bool reverse_backs)
{
    std::vector<PlacedPage> order;
    for (int i = 0; i < std::max(fronts, backs); ++i) {
        if (i < fronts)
            order.push_back({0, i, 0});
        if (i < backs)
            order.push_back({1, reverse_backs ? backs - 1 - i : i, 0});
    }
    return order;
}

}  // namespace tovalin::core
