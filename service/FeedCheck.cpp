#include "service/FeedCheck.h"

#include <algorithm>
#include <array>
#include <pugixml.hpp>

#include "service/Listable.h"
#include "service/Windows1252.h"

namespace service {
namespace {

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

bool IsWindows1252Label(std::string_view label) {
    static constexpr std::string_view kLabels[] = {
        "windows-1252", "cp1252",     "x-cp1252",   "iso-8859-1",      "iso8859-1",
        "iso88591",     "iso_8859-1", "iso-ir-100", "iso_8859-1:1987", "latin1",
        "l1",           "cp819",      "ibm819",     "csisolatin1",
    };
    std::string lower = Lower(label);
    return std::find(std::begin(kLabels), std::end(kLabels), lower) != std::end(kLabels);
}

// Whether the declaration in the document's first 512 bytes names
// Windows-1252 or one of its Latin-1 labels.
bool DeclaresWindows1252(std::string_view head) {
    head = head.substr(0, 512);
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    while (!head.empty() && IsXmlSpace(head.front()))
        head.remove_prefix(1);
    if (!head.starts_with("<?xml") || head.size() < 6 || !IsXmlSpace(head[5]))
        return false;
    head = head.substr(0, head.find("?>"));
    std::size_t at = head.find("encoding");
    if (at == std::string_view::npos)
        return false;
    std::size_t i = at + 8;
    while (i < head.size() && IsXmlSpace(head[i]))
        ++i;
    if (i >= head.size() || head[i] != '=')
        return false;
    ++i;
    while (i < head.size() && IsXmlSpace(head[i]))
        ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\''))
        return false;
    char quote = head[i++];
    std::size_t end = head.find(quote, i);
    return end != std::string_view::npos && IsWindows1252Label(head.substr(i, end - i));
}

// UTF-8 where the bytes are valid UTF-8; any other byte is taken alone as
// Windows-1252, so none is lost.
std::string WidenLenient(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        int length = lead < 0x80                   ? 1
                     : lead >= 0xC2 && lead < 0xE0 ? 2
                     : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5 ? 4
                                                   : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && length > 1) {
            static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
            valid =
                code >= kLeast[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (!valid) {
            out += Windows1252ToUtf8(bytes.substr(i, 1));
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

// A numeric reference's value, or 0 when `body` (between "&#" and ";") is
// not one.
char32_t NumericReference(std::string_view body) {
    int base = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty() || body.size() > 8)
        return 0;
    char32_t value = 0;
    for (char c : body) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return 0;
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    }
    bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    return valid ? value : 0;
}

// The five predefined entities and numeric references; anything else stays.
// A reference is ASCII, so counting its length in bytes counts characters.
std::string DecodeEntities(std::string_view in) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::size_t end = in[i] == '&' ? in.find(';', i + 1) : std::string_view::npos;
        if (end == std::string_view::npos || end - i > 12) {
            out += in[i];
            continue;
        }
        std::string_view body = in.substr(i + 1, end - i - 1);
        bool done = false;
        if (!body.empty() && body[0] == '#') {
            if (char32_t c = NumericReference(body.substr(1))) {
                AppendUtf8(out, c);
                done = true;
            }
        } else {
            for (const auto& [name, value] : kNamed) {
                if (body == name) {
                    out += value;
                    done = true;
                    break;
                }
            }
        }
        if (done)
            i = end;
        else
            out += in[i];
    }
    return out;
}

std::string LocalName(const char* name) {
    std::string_view view(name);
    std::size_t colon = view.rfind(':');
    return std::string(colon == std::string_view::npos ? view : view.substr(colon + 1));
}

const char* AttributeByLocalName(const pugi::xml_node& node, std::string_view local) {
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (LocalName(attribute.name()) == local)
            return attribute.value();
    }
    return nullptr;
}

bool IsMediaType(std::string_view type) {
    std::string lower = Lower(type);
    return lower.starts_with("audio/") || lower.starts_with("video/");
}

bool HasMediaEnding(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::size_t dot = url.rfind('.');
    if (dot == std::string_view::npos || url.find('/', dot) != std::string_view::npos)
        return false;
    static constexpr std::string_view kEndings[] = {
        "mp3", "m4a", "m4b", "aac",  "ogg", "oga", "opus", "flac", "wav", "wma", "mka",
        "mp4", "m4v", "mov", "webm", "mkv", "avi", "wmv",  "ogv",  "3gp", "mpg", "mpeg",
    };
    std::string ending = Lower(url.substr(dot + 1));
    return std::find(std::begin(kEndings), std::end(kEndings), ending) != std::end(kEndings);
}

// An RSS or RDF <enclosure> (url=, or rdf:resource= in the RDF module) or
// an Atom <link rel="enclosure"> of an audio or video type or file ending.
bool IsMediaEnclosure(const pugi::xml_node& node) {
    std::string name = LocalName(node.name());
    const char* link = nullptr;
    if (name == "enclosure") {
        link = AttributeByLocalName(node, "url");
        if (link == nullptr)
            link = AttributeByLocalName(node, "resource");
    } else if (name == "link") {
        const char* rel = node.attribute("rel").value();
        if (std::string_view(rel) != "enclosure")
            return false;
        link = node.attribute("href").value();
    } else {
        return false;
    }
    const char* type = AttributeByLocalName(node, "type");
    return (type != nullptr && IsMediaType(type)) || (link != nullptr && HasMediaEnding(link));
}

std::string TrimmedText(std::string_view text) {
    while (!text.empty() && IsXmlSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string ScanTitle(std::string_view body) {
    bool windows1252 = DeclaresWindows1252(body);
    constexpr std::string_view kTitleOpen = "<title>";
    constexpr std::string_view kCdataOpen = "<![CDATA[";
    std::size_t at = 0;
    while (at < body.size()) {
        // One read of the client's 500-byte line buffer.
        std::size_t take = std::min<std::size_t>(499, body.size() - at);
        std::size_t feed = body.substr(at, take).find('\n');
        if (feed != std::string_view::npos)
            take = feed + 1;
        std::string_view bytes = body.substr(at, take);
        at += take;
        bytes = bytes.substr(0, bytes.find('\0'));  // the buffer ends at a NUL
        if (bytes.find(kTitleOpen) == std::string_view::npos)
            continue;
        std::string line = windows1252 ? Windows1252ToUtf8(bytes) : WidenLenient(bytes);
        std::string_view rest =
            std::string_view(line).substr(line.find(kTitleOpen) + kTitleOpen.size());
        if (rest.starts_with(kCdataOpen)) {
            rest.remove_prefix(kCdataOpen.size());
            std::size_t close = rest.find("]]>");
            return close == std::string_view::npos ? std::string()
                                                   : std::string(rest.substr(0, close));
        }
        std::size_t end = rest.find('<');
        return end == std::string_view::npos ? std::string() : DecodeEntities(rest.substr(0, end));
    }
    return {};
}

FeedReading ReadFeed(std::string_view body) {
    FeedReading reading;
    reading.title = ListableTitle(ScanTitle(body));
    pugi::xml_document document;
    // A cut or faulty document keeps what was read before the fault.
    document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    pugi::xml_node root = document.document_element();
    std::string rootName = root ? LocalName(root.name()) : std::string();
    if (rootName != "rss" && rootName != "RDF" && rootName != "feed") {
        reading.problem = root ? "not a feed: the document is <" + std::string(root.name()) + ">"
                               : "not a feed: no XML document";
        return reading;
    }
    bool enclosure = false;
    for (pugi::xml_node node = root; node;) {
        if (node.type() == pugi::node_element) {
            if (!enclosure && IsMediaEnclosure(node))
                enclosure = true;
            if (reading.newFeedUrl.empty() && LocalName(node.name()) == "new-feed-url")
                reading.newFeedUrl = TrimmedText(node.child_value());
        }
        // Depth first without recursion: a deep document costs no stack.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root)
            break;
        node = node.next_sibling();
    }
    if (!enclosure) {
        reading.problem = "no audio or video enclosure";
        return reading;
    }
    reading.podcast = true;
    return reading;
}

}  // namespace service
