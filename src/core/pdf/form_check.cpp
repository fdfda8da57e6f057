#include "core/pdf/form_check.h"

#include "core/pdf/pdf.h"

#include <qpdf/Pipeline.hh>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace tovalin::core {

namespace {

// The most a form's content stream is read to count what it draws: a form
// that draws other forms is a few kilobytes; one that inflates past this is
// counted as far as it goes.
constexpr std::size_t MAX_SCANNED_BYTES = std::size_t(64) << 20;

// The deepest forms are followed inside forms. Renderers give up on their
// own well before (pdfium at 40 levels), but only after drawing everything
// above: the count below is what bounds the work.
constexpr int MAX_FORM_DEPTH = 64;

bool is_space(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_delimiter(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
        || c == '%';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Counts, in a content stream's decoded bytes as they come, how often each
// named XObject is drawn ("/Name Do"), without parsing anything else: strings,
// comments and inline images are skipped, so that their bytes never pass for
// operators. Stops (throws std::length_error) past MAX_SCANNED_BYTES.
class DoCounter : public Pipeline
{
public:
    DoCounter() : Pipeline("form check", nullptr) {}

    void write(unsigned char const* data, size_t len) override
    {
        seen_ += len;
        if (seen_ > MAX_SCANNED_BYTES)
            throw std::length_error("content too large to scan");
        for (size_t i = 0; i < len; ++i)
            take(data[i]);
    }
    void finish() override { end_token(); }

    // "/Name" (as a resource dictionary's key) → times drawn.
    std::map<std::string, std::uint64_t> counts;

private:
    enum class State { normal, comment, string, less, hex, name, word, inline_image };

    void take(unsigned char c)
    {
        switch (state_) {
        case State::comment:
            if (c == '\r' || c == '\n')
                state_ = State::normal;
            return;
        case State::string:
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '(')
                ++depth_;
            else if (c == ')' && --depth_ == 0)
                state_ = State::normal;
            return;
        case State::less:
            // "<<" opens a dictionary; "<" anything else a hexadecimal string.
            state_ = c == '<' ? State::normal : c == '>' ? State::normal : State::hex;
            return;
        case State::hex:
            if (c == '>')
                state_ = State::normal;
            return;
        case State::inline_image:
            // The image's bytes end at "EI" between white space.
            if ((is_space(c) || is_delimiter(c)) && last_[1] == 'I' && last_[0] == 'E' && is_space(before_))
                state_ = State::normal;
            before_ = last_[0];
            last_[0] = last_[1];
            last_[1] = c;
            return;
        case State::name:
        case State::word:
            if (!is_space(c) && !is_delimiter(c)) {
                token_.push_back(char(c));
                return;
            }
            end_token();
            break;
        case State::normal:
            break;
        }
        // A new token, or nothing, starts at c.
        if (is_space(c))
            return;
        switch (c) {
        case '%':
            state_ = State::comment;
            return;
        case '(':
            state_ = State::string;
            depth_ = 1;
            name_before_ = false;
            return;
        case '<':
            state_ = State::less;
            name_before_ = false;
            return;
        case '/':
            state_ = State::name;
            token_ = "/";
            return;
        case ')':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
            name_before_ = false;
            return;
        default:
            state_ = State::word;
            token_.assign(1, char(c));
        }
    }

    void end_token()
    {
        if (state_ == State::name) {
            name_ = decoded_name(token_);
            name_before_ = true;
            state_ = State::normal;
        } else if (state_ == State::word) {
            if (token_ == "Do" && name_before_)
                ++counts[name_];
            name_before_ = false;
            state_ = State::normal;
            if (token_ == "ID") {
                state_ = State::inline_image;
                before_ = ' ';
                last_[0] = last_[1] = ' ';
            }
        }
    }

    // A name as its dictionary key reads: "#xx" is the byte xx.
    static std::string decoded_name(const std::string& raw)
    {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
                out.push_back(char(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
                i += 2;
            } else {
                out.push_back(raw[i]);
            }
        }
        return out;
    }

    State state_ = State::normal;
    std::string token_;
    std::string name_;
    bool name_before_ = false;
    bool escaped_ = false;
    int depth_ = 0;
    unsigned char before_ = ' ';
    unsigned char last_[2] = {' ', ' '};
    std::size_t seen_ = 0;
};

// Counts a stream's decoded bytes, up to about MAX_INFLATED_BYTES: the
// engine's inflater itself stops at that bound, having handed on a little
// less (up to its buffer's 64 KB).
class InflatedCounter : public Pipeline
{
public:
    InflatedCounter() : Pipeline("inflated size", nullptr) {}

    void write(unsigned char const*, size_t len) override
    {
        seen_ += len;
        if (over())
            throw std::length_error("inflates too far");
    }
    void finish() override {}
    bool over() const { return seen_ > MAX_INFLATED_BYTES - (1 << 20); }

private:
    unsigned long long seen_ = 0;
};

// The most bytes a stream of `length` bytes may inflate to through one
// filter named `filter`; 0 when it cannot be told.
unsigned long long most_inflated(unsigned long long length, const QPDFObjectHandle& filter)
{
    if (filter.isNull())
        return length;
    if (!filter.isName())
        return 0;
    const std::string name = filter.getName();
    // Deflate holds at most 1032 bytes in one; an LZW code (9-12 bits)
    // stands for at most its table's 4096 bytes; a run-length byte pair for
    // 128.
    if (name == "/FlateDecode" || name == "/Fl")
        return length * 1032;
    if (name == "/LZWDecode" || name == "/LZW")
        return length * 4096;
    if (name == "/RunLengthDecode" || name == "/RL")
        return length * 64;
    if (name == "/ASCIIHexDecode" || name == "/AHx" || name == "/ASCII85Decode" || name == "/A85")
        return length;
    return 0;
}

}  // namespace

bool FormCheck::check_inflated(const QPDFObjectHandle& ref, QPDFObjectHandle dict)
{
    if (ref.isIndirect() && inflated_.count(ref.getObjGen()))
        return true;
    if (!dict.isInitialized())
        dict = stream_dict_(ref);
    if (!dict.isDictionary())
        return false;
    if (ref.isIndirect())
        inflated_.insert(ref.getObjGen());
    // Most content streams are far too short to reach the bound, whatever
    // they hold: those are not inflated here.
    if (const QPDFObjectHandle length = dict.getKey("/Length"); length.isInteger() && length.getIntValue() >= 0) {
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isArray() && filter.getArrayNItems() == 1)
            filter = filter.getArrayItem(0);
        const unsigned long long most = most_inflated((unsigned long long)length.getIntValue(), filter);
        if (most != 0 && most <= MAX_INFLATED_BYTES)
            return true;
    }
    QPDFObjectHandle stream = resolve_(ref);
    if (!stream.isStream())
        return true;
    InflatedCounter counter;
    try {
        stream.pipeStreamData(&counter, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        // Damage is the renderer's to judge; only the size is judged here.
    }
    if (counter.over())
        throw PageUnbounded("a content stream inflates past " + std::to_string(MAX_INFLATED_BYTES >> 20) + " MB");
    return true;
}

bool FormCheck::is_form(const QPDFObjectHandle& x)
{
    // Pages share their pictures and forms: each is looked at once.
    if (x.isIndirect())
        if (const auto known = forms_.find(x.getObjGen()); known != forms_.end())
            return known->second;
    const QPDFObjectHandle dict = stream_dict_(x);
    const bool form = dict.isDictionary() && dict.getKey("/Subtype").isNameAndEquals("/Form");
    if (x.isIndirect())
        forms_.emplace(x.getObjGen(), form);
    return form;
}

void FormCheck::page(QPDFObjectHandle page, QPDFObjectHandle resources, QPDFObjGen id)
{
    // The page's content: one stream, or an array of them.
    if (QPDFObjectHandle contents = page.getKey("/Contents"); !check_inflated(contents)) {
        if (contents = resolve_(contents); contents.isArray())
            for (const QPDFObjectHandle& part : contents.aitems())
                check_inflated(part);
    }
    // Resources without pictures or forms are not even parsed.
    resources = may_have_(resources, "/XObject") ? resolve_(resources) : QPDFObjectHandle();
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
    // Pages that share their XObjects share their forms' counts.
    if (!xobjects.isIndirect() || checked_.insert(xobjects.getObjGen()).second) {
        xobjects = resolve_(xobjects);
        if (xobjects.isDictionary())
            for (auto& [key, x] : xobjects.ditems())
                if (is_form(x))
                    (void)count(x, xobjects, id, 1);
    }
    QPDFObjectHandle annots = resolve_(page.getKey("/Annots"));
    if (!annots.isArray())
        return;
    for (QPDFObjectHandle ref : annots.aitems()) {
        // Most annotations are links without a look of their own: they
        // are not even parsed.
        if (!may_have_(ref, "/AP"))
            continue;
        QPDFObjectHandle annot = resolve_(ref);
        QPDFObjectHandle ap = annot.isDictionary() ? resolve_(annot.getKey("/AP")) : QPDFObjectHandle();
        if (!ap.isDictionary())
            continue;
        for (const char* kind : {"/N", "/R", "/D"}) {
            QPDFObjectHandle look = ap.getKey(kind);
            if (is_form(look)) {
                (void)count(look, {}, ref.getObjGen(), 1);
                continue;
            }
            look = resolve_(look);
            if (look.isDictionary())
                for (auto& [state, x] : look.ditems())
                    if (is_form(x))
                        (void)count(x, {}, ref.getObjGen(), 1);
        }
    }
}

std::uint64_t FormCheck::count(QPDFObjectHandle form, QPDFObjectHandle inherited, QPDFObjGen owner, int depth)
{
    const QPDFObjectHandle dict = stream_dict_(form);
    QPDFObjectHandle resources = resolve_(dict.getKey("/Resources"));
    const bool own = resources.isDictionary();
    const auto key = std::make_pair(form.getObjGen(), own ? QPDFObjGen() : owner);
    if (const auto known = counted_.find(key); known != counted_.end())
        return known->second;
    if (active_.count(key))
        throw PageUnbounded("a form draws itself");
    if (depth > MAX_FORM_DEPTH)
        throw PageUnbounded("forms are nested more than " + std::to_string(MAX_FORM_DEPTH) + " deep");
    check_inflated(form, dict);
    QPDFObjectHandle xobjects = own ? resolve_(resources.getKey("/XObject")) : inherited;
    std::map<std::string, QPDFObjectHandle> forms;
    if (xobjects.isDictionary())
        for (auto& [name, x] : xobjects.ditems())
            if (is_form(x))
                forms.emplace(name, x);
    std::uint64_t total = 1;
    if (!forms.empty()) {
        // Only a form that may draw forms is read.
        active_.insert(key);
        DoCounter counter;
        try {
            form.pipeStreamData(&counter, 0, qpdf_dl_generalized, true, false);
        } catch (const std::exception&) {
            // Counted as far as it decodes, as a renderer draws it.
        }
        for (const auto& [name, times] : counter.counts) {
            const auto child = forms.find(name);
            if (child == forms.end())
                continue;
            const std::uint64_t each = count(child->second, xobjects, form.getObjGen(), depth + 1);
            if (each > MAX_FORM_DRAWS / times || total + times * each > MAX_FORM_DRAWS)
                throw PageUnbounded("its forms draw other forms more than " + std::to_string(MAX_FORM_DRAWS) + " times");
            total += times * each;
        }
        active_.erase(key);
    }
    counted_.emplace(key, total);
    return total;
}

}  // namespace tovalin::core
