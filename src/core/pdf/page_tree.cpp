#include "core/pdf/pdf.h"

#include "core/pdf/document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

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
    explicit PageTree(QPDF& pdf) : pdf_(pdf), xref_(pdf.getXRefTable()) {}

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
        };
        std::vector<Node> stack{{pdf_.getRoot().getKey("/Pages"), 0, 0}};
        while (!stack.empty()) {
            auto [ref, turns, depth] = stack.back();
            stack.pop_back();
            QPDFObjectHandle node = object(ref);
            if (!node.isDictionary())
                continue;
            if (QPDFObjectHandle rotate = node.getKey("/Rotate"); rotate.isNumber())
                turns = quarter_turns(rotate);
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray()) {
                pages.push_back(turns * 90);
                continue;
            }
            if (ref.isIndirect() && !nodes.insert(ref.getObjGen()).second)
                throw std::runtime_error("the page tree loops");
            if (depth >= MAX_TREE_DEPTH)
                throw std::runtime_error(QStringLiteral("the page tree is nested more than %1 levels deep").arg(MAX_TREE_DEPTH).toStdString());
            const int n = kids.getArrayNItems();
            for (int i = n - 1; i >= 0; --i)
                stack.push_back({kids.getArrayItem(i), turns, depth + 1});
        }
        return pages;
    }

private:
    QPDFObjectHandle object(const QPDFObjectHandle& ref)
    {
        if (!ref.isIndirect())
            return ref;
        const auto entry = xref_.find(ref.getObjGen());
        if (entry == xref_.end() || entry->second.getType() != 2)
            return ref;  // a plain object is read alone anyway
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
            return QPDFObjectHandle::newNull();
        const size_t begin = s.offsets[size_t(index)];
        size_t end = s.data.size();
        for (size_t o : s.offsets)
            if (o > begin && o < end)
                end = o;
        if (begin > end)
            return QPDFObjectHandle::newNull();
        return QPDFObjectHandle::parse(&pdf_, s.data.substr(begin, end - begin), "page tree node");
    }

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
};

}  // namespace

std::optional<std::vector<int>> try_page_rotations(const fs::path& path, const QString& password, QString& unreadable)
{
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = open_document(path, password);
    } catch (const PdfProblem& p) {
        if (p.code != "password")
            unreadable = p.detail;
        return std::nullopt;
    } catch (const FileProblem&) {
        throw;
    } catch (const std::exception& e) {
        unreadable = to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        return std::nullopt;
    }
    try {
        return PageTree(*pdf).rotations();
    } catch (...) {
        try {
            translate_pdf_error(path);
        } catch (const PdfProblem&) {
            throw;
        } catch (const std::exception& e) {
            throw PdfProblem("broken", to_qstring(path.filename()) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        }
    }
}

std::vector<int> page_rotations(const fs::path& path, const QString& password)
{
    QString unreadable;
    std::optional<std::vector<int>> rotations = try_page_rotations(path, password, unreadable);
    if (rotations)
        return std::move(*rotations);
    if (!unreadable.isEmpty())
        throw PdfProblem("broken", unreadable);
    throw PdfProblem::password(to_qstring(path.filename()), !password.isEmpty());
}

}  // namespace tovalin::core
