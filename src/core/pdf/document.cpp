#include "core/pdf/document.h"

#include "core/pdf/file_source.h"
#include "core/pdf/pdf.h"
#include "core/pdf/sink.h"

#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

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
    std::throw_with_nested(PdfProblem(PdfCode::broken, name + QStringLiteral(": ") + reason));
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
            std::throw_with_nested(PdfProblem(PdfCode::password, name));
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
    // No stream the engine inflates may grow past MAX_INFLATED_BYTES: a few
    // kilobytes of Flate data can stand for gigabytes (an object stream, a
    // content stream), which would be held whole. Set once, for every
    // document: the limit is qpdf's, for all its inflaters.
    static std::once_flag bounded;
    std::call_once(bounded, [] { Pl_Flate::memory_limit(MAX_INFLATED_BYTES); });
    auto pdf = std::make_unique<QPDF>();
    // Damaged files are recovered where qpdf can; its warnings about that
    // would only go to stderr.
    pdf->setSuppressWarnings(true);
    pdf->processInputSource(std::make_shared<WindowedFileSource>(_utf8(path)), password);
    return pdf;
}

std::unique_ptr<QPDF> _open_with(const fs::path& path, const std::string& password)
{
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

// The document opened with `password`, or, when that is not its password,
// with none: one password typed for several files must not lock out a file
// that any reader opens (one protected only against changes).
// `without_password` is set when it opened so.
std::unique_ptr<QPDF> _open(const fs::path& path, const std::string& password, bool* without_password)
{
    if (without_password)
        *without_password = password.empty();
    if (password.empty())
        return _open_once(path, nullptr);
    try {
        return _open_with(path, password);
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() != qpdf_e_password)
            throw;
        try {
            auto pdf = _open_once(path, nullptr);
            if (without_password)
                *without_password = true;
            return pdf;
        } catch (...) {
        }
        throw;
    }
}

// Refuses a page tree nested deeper than MAX_TREE_DEPTH before anything
// walks it recursively (qpdf's page list and Qt Pdf's renderer do, and run
// out of stack or spin on a deep enough tree). Nodes met twice are not
// walked again; qpdf reports such loops itself.
void _check_tree_depth(QPDF& pdf, const fs::path& path, const Progress* progress)
{
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, int>> stack{{pdf.getRoot().getKey("/Pages"), 0}};
    for (std::size_t visited = 0; !stack.empty(); ++visited) {
        // Reading each node is most of opening a long document (100,000
        // pages: a second).
        if (progress && visited % 256 == 255 && progress->stop_requested())
            throw Stopped();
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
            throw PdfProblem(PdfCode::broken, _name(path) + QStringLiteral(": the page tree is nested more than %1 levels deep").arg(MAX_TREE_DEPTH));
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
            stack.emplace_back(kids.getArrayItem(i), depth + 1);
    }
}

// Set by free_documents_at_exit(). The documents kept stay reachable from
// here until the program ends, so that leak checkers do not count them.
std::atomic<bool> kept_until_exit{false};
std::mutex kept_lock;
std::vector<std::unique_ptr<QPDF>>* kept = nullptr;

}  // namespace

void free_documents_at_exit()
{
    kept_until_exit = true;
}

bool has_fields(QPDF& pdf)
{
    QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    return fields.isArray() && fields.getArrayNItems() > 0;
}

void release_document(std::unique_ptr<QPDF> pdf)
{
    if (!pdf || !kept_until_exit)
        return;
    const std::lock_guard guard(kept_lock);
    if (!kept)
        kept = new std::vector<std::unique_ptr<QPDF>>;
    kept->push_back(std::move(pdf));
}

std::unique_ptr<QPDF> open_document(const fs::path& path, const QString& password, bool* without_password)
{
    // A file the system will not let us read is not a damaged one.
    check_readable(path);
    try {
        return _open(path, password.toStdString(), without_password);
    } catch (...) {
        try {
            _translate(path, true);
        } catch (PdfProblem& p) {
            p.wrong_password = p.code == PdfCode::password && !password.isEmpty();
            throw;
        }
    }
}

std::unique_ptr<QPDF> open_pdf(const fs::path& path, const QString& password, const Progress* progress,
                               bool* without_password)
{
    std::unique_ptr<QPDF> pdf = open_document(path, password, without_password);
    try {
        _check_tree_depth(*pdf, path, progress);
        (void)QPDFPageDocumentHelper(*pdf).getAllPages();
    } catch (const PdfProblem&) {
        throw;
    } catch (const Stopped&) {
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

int quarter_turns(QPDFObjectHandle rotate)
{
    long long degrees = 0;
    if (rotate.isInteger())
        degrees = rotate.getIntValue() % 360;
    else if (rotate.isReal() && std::isfinite(rotate.getNumericValue()))
        degrees = static_cast<long long>(std::fmod(rotate.getNumericValue(), 360.0));
    return int(((degrees / 90) % 4 + 4) % 4);
}

fs::path save_pdf(QPDF& pdf, const fs::path& out, const PDFVersion& version,
                  const std::function<void(const fs::path& tmp)>& check, const Progress* progress,
                  const std::string& protect)
{
    // The writer fills in /Size only where the trailer has the key; a
    // damaged source's trailer may lack it, and the file written without it
    // would not open again.
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (trailer.isDictionary() && !trailer.hasKey("/Size"))
        trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    return publish(out, [&](const fs::path& tmp) {
        QPDFWriter w(pdf);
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

fs::path save_document(QPDF& pdf, const fs::path& source, const fs::path& out,
                       const std::function<void(const fs::path& tmp)>& check, const QString& protect,
                       const Progress* progress)
{
    try {
        return save_pdf(pdf, out, pdf.getVersionAsPDFVersion(), check, progress, protect.toStdString());
    } catch (...) {
        _translate(source, false);
    }
}

void translate_pdf_error(const fs::path& source)
{
    _translate(source, false);
}

}  // namespace tovalin::core
