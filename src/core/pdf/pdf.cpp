#include "core/pdf/pdf.h"

#include "core/pdf/catalogue.h"
#include "core/pdf/sink.h"

#include <QStringList>

// No use of qpdf's deprecated PointerHolder here.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tovalin::core {

namespace {

// qpdf takes file names as UTF-8 on every platform (it widens them itself on
// Windows).
std::string _utf8(const fs::path& p)
{
    return to_qstring(p).toStdString();
}

QString _name(const fs::path& p)
{
    return to_qstring(p.filename());
}

[[noreturn]] void _broken(const QString& name, const QString& reason)
{
    std::throw_with_nested(PdfProblem("broken", name + QStringLiteral(": ") + reason));
}

// The one place where qpdf's failures become PdfProblem; call it from a catch
// block. While a file is being opened every system error is about that file;
// later (copying pages, writing) a system error is the output's and passes
// through, and a damaged object names the source it came from.
[[noreturn]] void _translate(const fs::path& source, bool opening)
{
    try {
        throw;
    } catch (const QPDFExc& e) {
        const QString name = opening || e.getFilename().empty()
                                 ? _name(source)
                                 : _name(to_path(QString::fromStdString(e.getFilename())));
        switch (e.getErrorCode()) {
        case qpdf_e_password:
            std::throw_with_nested(PdfProblem("password", name));
        case qpdf_e_system:  // reading the source, e.g. a folder named .pdf
        case qpdf_e_damaged_pdf:
        case qpdf_e_pages:
        case qpdf_e_object:
            _broken(name, QString::fromStdString(e.getMessageDetail()));
        default:
            throw;
        }
    } catch (const QPDFSystemError& e) {
        if (!opening)
            throw;
        _broken(_name(source), QString::fromLocal8Bit(std::generic_category().message(e.getErrno())));
    }
}

std::unique_ptr<QPDF> _open_once(const fs::path& path, const char* password)
{
    auto pdf = std::make_unique<QPDF>();
    // Damaged files are recovered where qpdf can; its warnings about that
    // would only go to stderr.
    pdf->setSuppressWarnings(true);
    pdf->processFile(_utf8(path).c_str(), password);
    return pdf;
}

std::unique_ptr<QPDF> _open(const fs::path& path, const std::string& password)
{
    if (password.empty())
        return _open_once(path, nullptr);
    // Before AES-256, passwords are bytes in PDFDocEncoding (or whatever the
    // maker used), while ours arrive as UTF-8: also try the other encodings
    // the typed text may stand for. The first candidate is the text itself;
    // it is tried again last so that a wrong password reports its own error.
    std::vector<std::string> candidates = QUtil::possible_repaired_encodings(password);
    if (candidates.size() > 1)
        candidates.push_back(password);
    for (std::size_t i = 0;; ++i) {
        try {
            return _open_once(path, candidates[i].c_str());
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() != qpdf_e_password || i + 1 == candidates.size())
                throw;
        }
    }
}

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
struct _Source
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

_Source _load(const fs::path& path, const QString& password, bool keep_password = false)
{
    _Source source{path, open_pdf(path, password), {}, {}, {}, {}, {}, {}};
    if (keep_password && !password.isEmpty() && source.pdf->isEncrypted())
        source.protect = password.toStdString();
    try {
        source.pages = _pages(*source.pdf);
        // qpdf builds a regular expression on every call of this.
        source.version = source.pdf->getVersionAsPDFVersion();
    } catch (...) {
        _translate(path, false);
    }
    return source;
}

fs::path _save(QPDF& writer, const fs::path& out, const PDFVersion& version,
               const std::function<void(const fs::path& tmp)>& check = {}, const Progress* progress = nullptr,
               const std::string& protect = {})
{
    // The writer fills in /Size only where the trailer has the key; a
    // damaged source's trailer may lack it, and the file written without it
    // would not open again.
    QPDFObjectHandle trailer = writer.getTrailer();
    if (trailer.isDictionary() && !trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    return publish(out, [&](const fs::path& tmp) {
        QPDFWriter w(writer);
        w.setMinimumPDFVersion(version);
        // Object streams keep outputs of many small objects (and merges of
        // files that had them) about as small as their sources.
        w.setObjectStreamMode(qpdf_o_generate);
        w.setCompressStreams(true);
        w.setPreserveEncryption(false);
        if (!protect.empty()) {
            // AES-256; the password opens the output and allows everything,
            // as it did the source for whoever typed it.
            w.setR6EncryptionParameters(protect.c_str(), protect.c_str(), true, true, true, true, true, true,
                                        qpdf_r3p_full, true);
        }
        write_checked(w, tmp, progress);
        if (check)
            check(tmp);
    });
}

// A new document built from pages of open sources, in parts: each part's
// pages come from one source, whose bookmarks, names, links and form fields
// go with them. The sources must outlive it: qpdf reads their stream data
// only when the new document is written.
class _NewDocument
{
public:
    // `titled`: each part's bookmarks go under one named after its file.
    explicit _NewDocument(bool titled = false) : titled(titled)
    {
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
    }

    void begin(_Source& source)
    {
        if (protect.empty())
            protect = source.protect;
        parts.push_back({source.catalogue(), {}, {}, stem(source.path).toStdString()});
    }

    void add(_Source& source, int index)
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
        parts.back().from.push_back(page.getObjectHandle());
        parts.back().to.push_back(added);
    }

    fs::path save(const fs::path& out, const Progress* progress = nullptr)
    {
        catalogue::carry(pdf, parts, false, titled);
        return _save(pdf, out, version, {}, progress, protect);
    }

private:
    QPDF pdf;
    bool titled;
    std::string protect;
    PDFVersion version{1, 3};
    std::map<std::pair<unsigned long long, QPDFObjGen>, QPDFObjectHandle> copies;
    std::vector<catalogue::Part> parts;
};

// The source document itself with its pages replaced by `order` (0-based,
// repeats allowed), written to `out`. Its catalogue stays, pruned of what
// pointed at the pages that left.
fs::path _rewrite(_Source& source, const std::vector<int>& order, const fs::path& out)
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
    return _save(pdf, out, source.version, {}, nullptr, source.protect);
}

// A decimal integer with an optional sign, in any Unicode decimal digits,
// white space around it ignored. Values too large for any page number are
// clamped; they fail the range check all the same.
std::optional<long long> _integer(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    constexpr long long CLAMP = 1'000'000'000'000LL;
    long long value = 0;
    for (char32_t c : text.toUcs4()) {
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return std::nullopt;
        value = std::min(CLAMP, value * 10 + QChar::digitValue(c));
    }
    return negative ? -value : value;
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
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long degrees = 0;
    if (rotate.isInteger())
        degrees = rotate.getIntValue() % 360;
    else if (rotate.isReal() && std::isfinite(rotate.getNumericValue()))
        degrees = static_cast<long long>(std::fmod(rotate.getNumericValue(), 360.0));
    return int(((degrees / 90) % 4 + 4) % 4);
}

// Refuses a page tree nested deeper than MAX_TREE_DEPTH before anything
// walks it recursively (qpdf's page list and Qt Pdf's renderer do, and run
// out of stack or spin on a deep enough tree). Nodes met twice are not
// walked again; qpdf reports such loops itself.
void _check_tree_depth(QPDF& pdf, const fs::path& path)
{
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> stack{{pdf.getRoot().getKey("/Pages"), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            continue;
        if (!node.isDictionary())
            continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray())
            continue;
        if (depth >= MAX_TREE_DEPTH)
            throw PdfProblem("broken", _name(path) + QStringLiteral(": the page tree is nested more than %1 levels deep").arg(MAX_TREE_DEPTH));
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            stack.emplace_back(kids.getArrayItem(i), depth + 1);
    }
}

}  // namespace

std::unique_ptr<QPDF> open_pdf(const fs::path& path, const QString& password)
{
    // A file the system will not let us read is not a damaged one.
    check_readable(path);
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = _open(path, password.toStdString());
    } catch (...) {
        try {
            _translate(path, true);
        } catch (PdfProblem& p) {
            p.wrong_password = p.code == "password" && !password.isEmpty();
            throw;
        }
    }
    try {
        _check_tree_depth(*pdf, path);
        (void)_pages(*pdf);
    } catch (const PdfProblem&) {
        throw;
    } catch (...) {
        try {
            _translate(path, true);
        } catch (const PdfProblem&) {
            throw;
        } catch (const std::exception& e) {
            _broken(_name(path), QString::fromLocal8Bit(e.what()));
        }
    }
    return pdf;
}

int page_count(const fs::path& path, const QString& password)
{
    return int(_pages(*open_pdf(path, password)).size());
}

std::vector<int> parse_ranges(const QString& spec, int n)
{
    const QString text = spec.trimmed().toLower();
    std::vector<int> result;
    // "all" in each interface language, so that a range typed in Arabic or
    // French means every page too.
    if (text.isEmpty() || text == u"all" || text == u"*" || text == u"الكل" || text == u"tout") {
        for (int i = 0; i < n; ++i)
            result.push_back(i);
        return result;
    }
    QString cleaned = text;
    cleaned.replace(QChar(0x060C), u',').remove(u' ');
    for (const QString& piece : cleaned.split(u',', Qt::SkipEmptyParts)) {
        std::optional<long long> low;
        std::optional<long long> high;
        if (const qsizetype dash = piece.indexOf(u'-'); dash >= 0) {
            const QStringView left = QStringView(piece).left(dash);
            const QStringView right = QStringView(piece).mid(dash + 1);
            low = left.isEmpty() ? 1 : _integer(left);
            high = right.isEmpty() ? n : _integer(right);
        } else {
            low = high = _integer(piece);
        }
        if (!low || !high || *low < 1 || *high > n || *low > *high)
            throw PdfProblem("range", piece);
        for (long long i = *low; i <= *high; ++i)
            result.push_back(int(i - 1));
    }
    if (result.empty())
        throw PdfProblem("range", text);
    return result;
}

fs::path merge(const std::vector<fs::path>& paths, const fs::path& out, const std::map<fs::path, QString>& passwords,
               const Progress& progress, bool keep_password)
{
    if (paths.empty())
        throw PdfProblem("empty");
    // A file listed twice is opened once, so its second copy shares fonts and
    // images with the first instead of repeating them.
    std::map<fs::path, _Source> sources;
    _NewDocument doc(true);
    const fs::path* current = nullptr;
    try {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            current = &paths[i];
            auto it = sources.find(paths[i]);
            if (it == sources.end()) {
                const auto pw = passwords.find(paths[i]);
                it = sources.emplace(paths[i], _load(paths[i], pw == passwords.end() ? QString() : pw->second, keep_password)).first;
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
        return doc.save(out, &progress);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        _translate(current ? *current : out, false);
    }
}

fs::path pick_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password,
                    bool keep_password)
{
    _Source source = _load(path, password, keep_password);
    const std::vector<int> wanted = parse_ranges(spec, int(source.pages.size()));
    try {
        return _rewrite(source, wanted, out);
    } catch (...) {
        _translate(path, false);
    }
}

fs::path delete_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password,
                      bool keep_password)
{
    _Source source = _load(path, password, keep_password);
    const int n = int(source.pages.size());
    const std::vector<int> listed = parse_ranges(spec, n);
    const std::set<int> gone(listed.begin(), listed.end());
    if (int(gone.size()) >= n)
        throw PdfProblem("empty", QStringLiteral("cannot delete every page"));
    try {
        std::vector<int> kept;
        for (int i = 0; i < n; ++i)
            if (!gone.count(i))
                kept.push_back(i);
        return _rewrite(source, kept, out);
    } catch (...) {
        _translate(path, false);
    }
}

fs::path rotate_pages(const fs::path& path, const QString& spec, int angle, const fs::path& out,
                      const QString& password, bool keep_password)
{
    _check_angle(angle);
    _Source source = _load(path, password, keep_password);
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
        return _save(*source.pdf, out, source.version, {}, nullptr, source.protect);
    } catch (...) {
        _translate(path, false);
    }
}

std::vector<std::pair<int, int>> page_runs(std::vector<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<std::pair<int, int>> runs;
    for (int page : pages) {
        if (!runs.empty() && runs.back().second + 1 == page)
            runs.back().second = page;
        else
            runs.emplace_back(page, page);
    }
    return runs;
}

QString ranges_text(std::vector<int> pages, QChar separator)
{
    QStringList pieces;
    for (const auto& [first, last] : page_runs(std::move(pages)))
        pieces << (first == last ? QString::number(first + 1)
                                 : QString::number(first + 1) + u'-' + QString::number(last + 1));
    return pieces.join(separator);
}

std::vector<std::vector<int>> split_groups(const QString& mode, const QString& spec, int every, int n)
{
    std::vector<std::vector<int>> groups;
    if (mode == u"each") {
        for (int i = 0; i < n; ++i)
            groups.push_back({i});
    } else if (mode == u"every") {
        // In 64 bits: a group size near the int limit must not wrap.
        const long long k = std::max(1, every);
        for (long long first = 0; first < n; first += k) {
            std::vector<int>& group = groups.emplace_back();
            for (long long i = first; i < std::min<long long>(n, first + k); ++i)
                group.push_back(int(i));
        }
    } else if (mode == u"ranges") {
        QString text = spec;
        text.replace(QChar(0x061B), u';').replace(QChar(0x060C), u';').replace(u',', u';');
        for (const QString& piece : text.split(u';'))
            if (!piece.trimmed().isEmpty())
                groups.push_back(parse_ranges(piece, n));
        if (groups.empty())
            throw PdfProblem("range", spec);
    } else {
        throw std::runtime_error("unknown split mode: " + mode.toStdString());
    }
    return groups;
}

std::vector<fs::path> split(const fs::path& path, const fs::path& out_dir, const QString& mode, const QString& spec,
                            int every, const QString& password, const Progress& progress, bool keep_password)
{
    _Source source = _load(path, password, keep_password);
    const int n = int(source.pages.size());
    const QString base = stem(path);

    const std::vector<std::vector<int>> groups = split_groups(mode, spec, every, n);
    const int width = int(QString::number(n).size());

    const NewFolders made({out_dir});
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
        throw FileProblem("folder", to_qstring(out_dir), QString::fromLocal8Bit(ec.message()));

    std::vector<fs::path> written;
    try {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::vector<int>& group = groups[g];
            // Numbered with the width of the document's last page number, so
            // that the files sort in page order by name.
            QString label = QStringLiteral("%1").arg(group.front() + 1, width, 10, QLatin1Char('0'));
            if (group.size() > 1)
                label += u'-' + QStringLiteral("%1").arg(group.back() + 1, width, 10, QLatin1Char('0'));
            _NewDocument doc;
            doc.begin(source);
            for (int i : group)
                doc.add(source, i);
            written.push_back(doc.save(out_dir / to_path(fit_name(base, u'_' + label + QStringLiteral(".pdf"))), &progress));
            progress(int(g + 1), int(groups.size()));
            if (progress.stop_requested())
                break;
        }
    } catch (const Stopped&) {
        return written;
    } catch (...) {
        // The files written before the failure are complete and stay.
        try {
            _translate(path, false);
        } catch (...) {
            if (written.empty()) {
                made.remove_unused();
                throw;
            }
            throw PartlyDone(written, std::current_exception());
        }
    }
    return written;
}

// --- For engines that rewrite a whole document ---------------------------------

fs::path save_document(QPDF& pdf, const fs::path& source, const fs::path& out,
                       const std::function<void(const fs::path& tmp)>& check, const QString& protect,
                       const Progress* progress)
{
    try {
        return _save(pdf, out, pdf.getVersionAsPDFVersion(), check, progress, protect.toStdString());
    } catch (...) {
        _translate(source, false);
    }
}

void translate_pdf_error(const fs::path& source)
{
    _translate(source, false);
}

}  // namespace tovalin::core
