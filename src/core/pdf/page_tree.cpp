#include "core/pdf/pdf.h"

#include "core/pdf/document.h"
#include "core/pdf/form_check.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace tovalin::core {

namespace {

// The page tree as the PDF engine reads it, walked without parsing every
// object: a document written with object streams keeps its pages among
// thousands of other objects, and qpdf parses a whole object stream to
// reach one of them (seconds and hundreds of megabytes for a 1300-page
// manual). Here a node in an object stream is parsed alone from the
// stream's decompressed bytes, so only the tree's own objects are read.
class PageTree
{
public:
    explicit PageTree(QPDF& pdf, const Progress* progress = nullptr)
        : pdf_(pdf), xref_(pdf.getXRefTable()), progress_(progress)
    {
    }

    // Checks each page's forms as the walk reaches it (see FormCheck),
    // reading their resources as the tree's nodes are read, and the
    // dictionaries of streams from `file`, the document's own file.
    void check_forms(const fs::path& file)
    {
        file_.open(file, std::ios::binary);
        forms_.emplace([this](const QPDFObjectHandle& ref) { return object(ref); },
                       [this](const QPDFObjectHandle& ref) { return stream_dict(ref); },
                       [this](const QPDFObjectHandle& ref, const char* key) {
                           const std::string_view text = object_text(ref);
                           return text.data() == nullptr || text.find(key) != std::string_view::npos;
                       });
    }

    // Each page's rotation in clockwise degrees (0, 90, 180 or 270), its
    // own or inherited from the tree; a value that is not a whole number of
    // quarter turns counts by its whole quarter turns. Throws
    // std::runtime_error when a /Pages node is reached twice (a tree that
    // loops) or when the tree is nested deeper than MAX_TREE_DEPTH: the
    // renderer can spin forever on either.
    std::vector<int> rotations()
    {
        std::vector<int> pages;
        std::set<QPDFObjGen> nodes;
        struct Node
        {
            QPDFObjectHandle ref;
            int turns;
            int depth;
            QPDFObjectHandle resources;  // inherited
        };
        std::vector<Node> stack{{pdf_.getRoot().getKey("/Pages"), 0, 0, {}}};
        for (std::size_t visited = 0; !stack.empty(); ++visited) {
            // A tree of a hundred thousand pages takes seconds to read.
            if (progress_ && visited % 256 == 255 && progress_->stop_requested())
                throw Stopped();
            auto [ref, turns, depth, resources] = stack.back();
            stack.pop_back();
            QPDFObjectHandle node = object(ref);
            if (!node.isDictionary())
                continue;
            if (QPDFObjectHandle rotate = node.getKey("/Rotate"); rotate.isNumber())
                turns = quarter_turns(rotate);
            if (forms_) {
                // Asked without resolving the reference: hasKey would load
                // the object stream it sits in, whole.
                if (QPDFObjectHandle own = node.getKey("/Resources"); own.isIndirect() || !own.isNull())
                    resources = own;
            }
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray()) {
                if (forms_) {
                    try {
                        forms_->page(node, resources, ref.getObjGen());
                    } catch (const PageUnbounded& e) {
                        throw PageUnbounded("page " + std::to_string(pages.size() + 1) + ": " + e.what());
                    } catch (const std::exception&) {
                        // Damage is the renderer's to judge, as it reads it.
                    }
                }
                pages.push_back(turns * 90);
                // A page may measure its sides in units other than points.
                QPDFObjectHandle unit = node.getKey("/UserUnit");
                const double u = unit.isNumber() ? unit.getNumericValue() : 1.0;
                units_.push_back(std::isfinite(u) && u > 0 ? u : 1.0);
                continue;
            }
            if (ref.isIndirect() && !nodes.insert(ref.getObjGen()).second)
                throw std::runtime_error("the page tree loops");
            if (depth >= MAX_TREE_DEPTH)
                throw std::runtime_error(QStringLiteral("the page tree is nested more than %1 levels deep").arg(MAX_TREE_DEPTH).toStdString());
            const int n = kids.getArrayNItems();
            for (int i = n - 1; i >= 0; --i)
                stack.push_back({kids.getArrayItem(i), turns, depth + 1, resources});
        }
        return pages;
    }

    // After rotations(): each page's user unit, the points its coordinates
    // count (/UserUnit; 1 when it has none that is positive).
    const std::vector<double>& units() const { return units_; }

private:
    QPDFObjectHandle object(const QPDFObjectHandle& ref)
    {
        const std::string_view text = object_text(ref);
        if (text.data() == nullptr)
            return ref;  // a plain object is read alone anyway
        if (text.empty())
            return QPDFObjectHandle::newNull();
        return QPDFObjectHandle::parse(&pdf_, std::string(text), "page tree node");
    }

    // The text of the object `ref` stands for, when it sits in an object
    // stream: read from the stream's decompressed bytes, without qpdf
    // parsing the stream whole. Null (data() is null) for any other
    // object; empty for one the stream does not hold.
    std::string_view object_text(const QPDFObjectHandle& ref)
    {
        if (!ref.isIndirect())
            return {};
        const auto entry = xref_.find(ref.getObjGen());
        if (entry == xref_.end() || entry->second.getType() != 2)
            return {};
        const int stream = entry->second.getObjStreamNumber();
        auto found = streams_.find(stream);
        if (found == streams_.end()) {
            // Neighbouring pages sit in the same few streams; a handful is
            // kept, not every one the walk has read.
            if (streams_.size() >= 8)
                streams_.clear();
            found = streams_.emplace(stream, read_stream(stream)).first;
        }
        const ObjectStream& s = found->second;
        const int index = entry->second.getObjStreamIndex();
        if (index < 0 || size_t(index) >= s.offsets.size())
            return std::string_view("", 0);
        const size_t begin = s.offsets[size_t(index)];
        size_t end = s.data.size();
        for (size_t o : s.offsets)
            if (o > begin && o < end)
                end = o;
        if (begin > end)
            return std::string_view("", 0);
        return std::string_view(s.data).substr(begin, end - begin);
    }

    // The dictionary of the stream `ref` stands for, parsed alone from the
    // file's bytes before its "stream" keyword: loading the stream through
    // the document would read its /Length, which may sit in an object
    // stream that is then parsed whole. Null when it is not a stream.
    QPDFObjectHandle stream_dict(const QPDFObjectHandle& ref)
    {
        if (!ref.isIndirect())
            return ref.isStream() ? ref.getDict() : QPDFObjectHandle::newNull();
        const auto entry = xref_.find(ref.getObjGen());
        // A stream is never in an object stream: what is there is not one.
        if (entry != xref_.end() && entry->second.getType() == 2)
            return QPDFObjectHandle::newNull();
        // An encrypted document's strings are not read; the keys and names
        // that tell a form are never encrypted.
        if (entry == xref_.end() || entry->second.getType() != 1 || !file_)
            return ref.isStream() ? ref.getDict() : QPDFObjectHandle::newNull();
        std::string head(STREAM_HEAD, '\0');
        file_.clear();
        file_.seekg(std::streamoff(entry->second.getOffset()));
        file_.read(head.data(), std::streamsize(head.size()));
        head.resize(std::size_t(std::max<std::streamsize>(0, file_.gcount())));
        const std::size_t obj = head.find("obj");
        const std::size_t end = head.find(">>", obj);
        if (obj == std::string::npos || end == std::string::npos)
            return ref.isStream() ? ref.getDict() : QPDFObjectHandle::newNull();
        // The dictionary ends at the last ">>" before the keyword.
        const std::size_t keyword = head.find("stream", end);
        if (keyword == std::string::npos)
            return ref.isStream() ? ref.getDict() : QPDFObjectHandle::newNull();
        const std::size_t close = head.rfind(">>", keyword);
        try {
            QPDFObjectHandle dict =
                QPDFObjectHandle::parse(&pdf_, head.substr(obj + 3, close + 2 - (obj + 3)), "stream dictionary");
            return dict.isDictionary() ? dict : QPDFObjectHandle::newNull();
        } catch (const std::exception&) {
            return ref.isStream() ? ref.getDict() : QPDFObjectHandle::newNull();
        }
    }
    // How much of a stream object is read for its dictionary.
    static constexpr std::size_t STREAM_HEAD = 4096;

    struct ObjectStream
    {
        std::string data;
        std::vector<size_t> offsets;  // by index, from the start of data
    };

    ObjectStream read_stream(int number)
    {
        ObjectStream s;
        QPDFObjectHandle stream = pdf_.getObjectByID(number, 0);
        if (!stream.isStream())
            return s;
        const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        s.data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        QPDFObjectHandle n = stream.getDict().getKey("/N");
        QPDFObjectHandle first = stream.getDict().getKey("/First");
        if (!n.isInteger() || !first.isInteger())
            return s;
        const long long count = n.getIntValue();
        const long long start = first.getIntValue();
        if (count < 0 || start < 0 || size_t(start) > s.data.size())
            return s;
        const char* p = s.data.c_str();
        const char* stop = p + start;
        for (long long i = 0; i < count && p < stop; ++i) {
            char* next = nullptr;
            std::strtoll(p, &next, 10);  // the object number
            if (next == p)
                break;
            p = next;
            const long long offset = std::strtoll(p, &next, 10);
            if (next == p || offset < 0 || size_t(start + offset) > s.data.size())
                break;
            p = next;
            s.offsets.push_back(size_t(start + offset));
        }
        return s;
    }

    QPDF& pdf_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::map<int, ObjectStream> streams_;
    std::optional<FormCheck> forms_;
    std::ifstream file_;
    const Progress* progress_;
    std::vector<double> units_;
};

}  // namespace

std::optional<std::vector<int>> try_page_rotations(const fs::path& path, const QString& password, QString& unreadable,
                                                   bool check_forms, const Progress* progress,
                                                   std::vector<double>* units)
{
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = open_document(path, password);
    } catch (const PdfProblem& p) {
        if (p.code != PdfCode::password)
            unreadable = p.detail;
        return std::nullopt;
    } catch (const FileProblem&) {
        throw;
    } catch (const std::exception& e) {
        unreadable = to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        return std::nullopt;
    }
    try {
        PageTree tree(*pdf, progress);
        if (check_forms)
            tree.check_forms(path);
        std::vector<int> rotations = tree.rotations();
        if (units)
            *units = tree.units();
        return rotations;
    } catch (const Stopped&) {
        throw;
    } catch (const PageUnbounded& e) {
        throw PdfProblem(PdfCode::broken, to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromStdString(e.what()));
    } catch (...) {
        try {
            translate_pdf_error(path);
        } catch (const PdfProblem&) {
            throw;
        } catch (const std::exception& e) {
            throw PdfProblem(PdfCode::broken, to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        }
    }
}

std::vector<int> page_rotations(const fs::path& path, const QString& password, const Progress* progress)
{
    QString unreadable;
    std::optional<std::vector<int>> rotations = try_page_rotations(path, password, unreadable, false, progress);
    if (rotations)
        return std::move(*rotations);
    if (!unreadable.isEmpty())
        throw PdfProblem(PdfCode::broken, unreadable);
    throw PdfProblem::password(to_qstring(path.filename()), !password.isEmpty());
}

}  // namespace tovalin::core
