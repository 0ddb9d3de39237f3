/*
 * Converts between OPML files and feed lists. Reading tries a strict XML parse first; if that
 * stops on a syntax error and the text contains an opml tag, a tolerant scanner goes over the
 * whole text again and its result replaces what the strict pass found. Both passes send their
 * attributes through FeedOf, so the same rules decide what counts as a feed. The caller's list is
 * assigned only on success. Writing goes through a temporary file that takes the target's place on
 * commit.
 */
#include "platform/Opml.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <map>
#include <optional>

#include "platform/qt/QtText.h"

namespace {

// Exporters differ in the case of the attribute's name.
QString Attribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name().compare(name, Qt::CaseInsensitive) == 0)
            return attribute.value().toString();
    }
    // FeedOf tests only isEmpty(), so a missing attribute and an empty one have the same effect.
    return QString();
}

// Qt counts the characters read on the line; editors count columns from 1.
std::string Where(const std::string& path, const QXmlStreamReader& xml) {
    // The parser's message quotes the file (an encoding's name, say), line
    // breaks and all; the message must stay one line.
    std::string why = xml.errorString().toStdString();
    for (char& c : why) {
        // Without the cast, UTF-8 bytes above 0x7F would be negative where char is signed, and
        // each would become a '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return path + ": line " + std::to_string(xml.lineNumber()) + ", column " +
           std::to_string(xml.columnNumber() + 1) + ": " + why;
}

// Outlines that point at something other than a feed.
bool IsFeedType(const QString& type) {
    // A missing or unfamiliar type passes; only these three are refused, whatever their case or
    // surrounding white space.
    for (const char* other : {"source", "link", "include"}) {
        if (type.trimmed().compare(QLatin1StringView(other), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

std::optional<COpmlFeed> FeedOf(const QString& url, const QString& text, const QString& title,
                                const QString& type) {
    // Trimming comes first, so a line break around the address does no harm, while one inside it
    // rejects the outline below.
    const QString address = url.trimmed();
    if (address.isEmpty() || !IsFeedType(type))
        return std::nullopt;
    // No feed list can hold a line break, nor an exported list a control.
    for (QChar c : address) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }
    // Only an empty text gives way to the title; one made of spaces is still chosen and then
    // trimmed to an empty label.
    const QString label = text.isEmpty() ? title : text;
    return COpmlFeed{FromQString(address), FromQString(label.trimmed())};
}

// The lenient reading: each "<outline" tag on its own, attributes taken as a
// person would read them.
class OutlineScanner {
public:
    explicit OutlineScanner(QString text) : m_text(std::move(text)) {}

    std::vector<COpmlFeed> Feeds() {
        std::vector<COpmlFeed> feeds;
        qsizetype at = 0;
        // Attributes() moves `at` along, so each search resumes where the reading of the last tag
        // stopped.
        while ((at = m_text.indexOf(QLatin1StringView("<outline"), at, Qt::CaseInsensitive)) >= 0) {
            // 8 is the length of the text searched for, so `at` lands on the character that must
            // end the tag's name.
            at += 8;
            if (at < m_text.size() && !m_text[at].isSpace() && m_text[at] != u'/' &&
                m_text[at] != u'>')
                continue;  // another tag whose name begins alike
            // Attributes() lowers the names, so the keys here must be lower case. A missing one
            // reads as an empty string.
            std::map<QString, QString> attributes = Attributes(at);
            if (auto feed =
                    FeedOf(attributes[QStringLiteral("xmlurl")], attributes[QStringLiteral("text")],
                           attributes[QStringLiteral("title")], attributes[QStringLiteral("type")]))
                feeds.push_back(*feed);
        }
        return feeds;
    }

private:
    bool IsNameChar(QChar c) const {
        return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u':' || c == u'.';
    }

    // Whether a quote at `at` ends its value: what follows is the tag's end,
    // or another attribute's name and '='.
    bool EndsValue(qsizetype at) const {
        // In text="Say "hi" now" xmlUrl="..." the quote before hi touches a letter and the one
        // after hi leads to now without a '=', so neither ends the value. The quote after now is
        // followed by a space, a name and '=', so it does.
        qsizetype i = at + 1;
        while (i < m_text.size() && m_text[i].isSpace())
            ++i;
        if (i >= m_text.size() || m_text[i] == u'>' || m_text[i] == u'/' || m_text[i] == u'<')
            return true;
        if (i == at + 1)
            return false;  // a name must be set apart by white space
        qsizetype name = i;
        while (i < m_text.size() && IsNameChar(m_text[i]))
            ++i;
        if (i == name)
            return false;
        while (i < m_text.size() && m_text[i].isSpace())
            ++i;
        return i < m_text.size() && m_text[i] == u'=';
    }

    // Reads the attributes from `at` to the tag's end, names in lower case.
    std::map<QString, QString> Attributes(qsizetype& at) const {
        std::map<QString, QString> attributes;
        while (at < m_text.size()) {
            while (at < m_text.size() && m_text[at].isSpace())
                ++at;
            // Neither character is consumed. A '<' here means the tag was never closed, and
            // stopping in front of it lets Feeds() find the tag that follows.
            if (at >= m_text.size() || m_text[at] == u'>' || m_text[at] == u'<')
                break;
            // A slash does not end the tag by itself, so attributes behind a stray one are still
            // read.
            if (m_text[at] == u'/') {
                ++at;
                continue;
            }
            qsizetype nameStart = at;
            while (at < m_text.size() && !m_text[at].isSpace() && m_text[at] != u'=' &&
                   m_text[at] != u'>' && m_text[at] != u'/' && m_text[at] != u'<')
                ++at;
            QString name = m_text.mid(nameStart, at - nameStart).toLower();
            while (at < m_text.size() && m_text[at].isSpace())
                ++at;
            // A word without '=' is dropped and the loop goes on to the next name. Text left over
            // from a badly quoted value is passed over this way.
            if (at >= m_text.size() || m_text[at] != u'=') {
                if (name.isEmpty())
                    ++at;
                continue;
            }
            ++at;
            while (at < m_text.size() && m_text[at].isSpace())
                ++at;
            QString value;
            if (at < m_text.size() && (m_text[at] == u'"' || m_text[at] == u'\'')) {
                const QChar quote = m_text[at++];
                const qsizetype valueStart = at;
                qsizetype end = -1;
                qsizetype first = -1;
                // Tries each matching quote until EndsValue() accepts one, and remembers the first
                // as a fallback. A raw '<' cannot stand in an XML attribute value, so the search
                // does not run into the next tag.
                for (qsizetype i = at; i < m_text.size() && m_text[i] != u'<'; ++i) {
                    if (m_text[i] != quote)
                        continue;
                    if (first < 0)
                        first = i;
                    if (EndsValue(i)) {
                        end = i;
                        break;
                    }
                }
                if (end < 0)
                    end = first >= 0 ? first : m_text.size();
                value = m_text.mid(valueStart, end - valueStart);
                at = end + 1;
            } else {
                // An unquoted value runs to white space or '>'. A '/' does not end it, because
                // addresses contain slashes.
                const qsizetype valueStart = at;
                while (at < m_text.size() && !m_text[at].isSpace() && m_text[at] != u'>')
                    ++at;
                value = m_text.mid(valueStart, at - valueStart);
            }
            // The first of several attributes with the same name wins. A value with no name before
            // its '=' is read, to move past it, but not kept.
            if (!name.isEmpty() && attributes.count(name) == 0)
                attributes[name] = Decoded(value);
        }
        return attributes;
    }

    // References as XML has them; an '&' that starts none stays as it is.
    static QString Decoded(const QString& value) {
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            // The limit of 10 keeps a raw '&' from pairing with a distant semicolon. The longest
            // code point still fits: in &#x10FFFF; the semicolon is 9 characters after the '&'.
            const qsizetype semicolon = value[i] == u'&' ? value.indexOf(u';', i) : -1;
            if (semicolon < 0 || semicolon - i > 10) {
                out += value[i];
                continue;
            }
            const QString name = value.mid(i + 1, semicolon - i - 1);
            QString replaced;
            if (name == QLatin1StringView("amp")) {
                replaced = QStringLiteral("&");
            } else if (name == QLatin1StringView("lt")) {
                replaced = QStringLiteral("<");
            } else if (name == QLatin1StringView("gt")) {
                replaced = QStringLiteral(">");
            } else if (name == QLatin1StringView("quot")) {
                replaced = QStringLiteral("\"");
            } else if (name == QLatin1StringView("apos")) {
                replaced = QStringLiteral("'");
            } else if (name.startsWith(u'#')) {
                bool ok = false;
                // The digits start after "#x" or "#", so &#x41; and &#65; both give 65, the letter
                // A.
                const uint code = name.startsWith(QLatin1StringView("#x"), Qt::CaseInsensitive)
                                      ? name.mid(2).toUInt(&ok, 16)
                                      : name.mid(1).toUInt(&ok, 10);
                // Zero, surrogate halves and numbers beyond Unicode's last code point stand for no
                // character. `replaced` then stays empty and the reference is kept as plain text.
                if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    const char32_t point = code;
                    replaced = QString::fromUcs4(&point, 1);
                }
            }
            // Copies only the '&' and goes on with the next character, so a reference further on
            // is still found: "&x&amp;" becomes "&x&".
            if (replaced.isEmpty()) {
                out += value[i];
                continue;
            }
            out += replaced;
            // Resumes behind the semicolon. The replacement itself is not decoded again, so
            // "&amp;lt;" becomes "&lt;" and not '<'.
            i = semicolon;
        }
        return out;
    }

    QString m_text;
};

// A title comes from a feed: what XML 1.0 cannot hold becomes a space.
QString XmlText(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool surrogate = QChar::isSurrogate(c);
        // A high surrogate followed by a low one is a single character above 0xFFFF and is kept by
        // skipping its second half; a lone half becomes a space.
        const bool paired = surrogate && QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                            QChar::isLowSurrogate(text[i + 1].unicode());
        if (paired) {
            ++i;
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE ||
                   c == 0xFFFF || surrogate) {
            // One unit replaces one unit, so the length and the index stay valid.
            text[i] = u' ';
        }
    }
    return text;
}

// The file's text in the encoding its declaration names (UTF-8 without one).
QString Decoded(const QByteArray& bytes) {
    // The search works on raw bytes before the encoding is known, which suits encodings that keep
    // ASCII as it is.
    const QByteArray head = bytes.left(200);
    const qsizetype declarationEnd = head.indexOf("?>");
    if (head.startsWith("<?xml") && declarationEnd > 0) {
        const QByteArray declaration = head.left(declarationEnd);
        const qsizetype at = declaration.indexOf("encoding");
        // Searching from `at` passes over the '=' that belongs to the version.
        const qsizetype open = at < 0 ? -1 : declaration.indexOf('=', at);
        if (open > 0) {
            // For encoding="ISO-8859-1" this starts at the opening quote, and the text up to the
            // matching quote becomes the name.
            QByteArray name = declaration.mid(open + 1).trimmed();
            if (!name.isEmpty() && (name[0] == '"' || name[0] == '\'')) {
                const qsizetype close = name.indexOf(name[0], 1);
                name = close > 0 ? name.mid(1, close - 1) : QByteArray();
            }
            QStringDecoder decoder(name.constData());
            // A name Qt has no decoder for falls through to UTF-8, where invalid bytes become
            // replacement characters instead of failing the read.
            if (decoder.isValid())
                return decoder.decode(bytes);
        }
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

bool ReadOpmlFile(const std::string& path, std::vector<COpmlFeed>& feeds, std::string& error,
                  bool* wellFormed) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so only this check tells a partial read
    // from the whole file.
    if (file.error() != QFileDevice::NoError) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    // Stays true on the failures below; only a successful lenient reading clears it. If the file
    // cannot be read, the caller's value is untouched.
    if (wellFormed != nullptr)
        *wellFormed = true;
    QXmlStreamReader xml(bytes);
    std::vector<COpmlFeed> found;
    bool sawBody = false;
    if (!xml.readNextStartElement()) {
        if (!xml.hasError())
            xml.raiseError(QStringLiteral("no element in the file"));
    } else if (xml.name() != QLatin1StringView("opml")) {
        // raiseError() sets a custom error, not a syntax error. It keeps the loop below from
        // running and bypasses the lenient branch, so a well-formed file with another root is
        // refused without a scan.
        xml.raiseError(QStringLiteral("the root element is <%1>, not <opml>").arg(xml.name()));
    }
    // Depth is not tracked, which is how outlines nested in folders are found. Reading goes on to
    // the document's end, so a break after the last outline is noticed too.
    while (!xml.hasError() && !xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1StringView("body")) {
            sawBody = true;
        } else if (xml.name() == QLatin1StringView("outline")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (auto feed = FeedOf(Attribute(attributes, QLatin1StringView("xmlUrl")),
                                   Attribute(attributes, QLatin1StringView("text")),
                                   Attribute(attributes, QLatin1StringView("title")),
                                   Attribute(attributes, QLatin1StringView("type"))))
                found.push_back(*feed);
        }
    }
    if (xml.error() == QXmlStreamReader::NotWellFormedError ||
        xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        error = Where(path, xml);
        // Only an OPML document is read leniently; anything else is some
        // other file given by mistake.
        const QString text = Decoded(bytes);
        if (!text.contains(QLatin1StringView("<opml"), Qt::CaseInsensitive))
            return false;
        // The scan starts from the beginning of the text, so the strict pass's feeds are replaced;
        // adding to them would list those before the break twice.
        found = OutlineScanner(text).Feeds();
        if (found.empty())
            return false;
        if (wellFormed != nullptr)
            *wellFormed = false;
        feeds = std::move(found);
        return true;
    }
    if (xml.hasError()) {
        error = Where(path, xml);
        return false;
    }
    // An empty body is enough: the call then succeeds with an empty list, whereas a lenient
    // reading without feeds fails.
    if (!sawBody) {
        error = path + ": an OPML file without a <body>";
        return false;
    }
    feeds = std::move(found);
    return true;
}

bool WriteOpmlFile(const std::string& path, const std::vector<COpmlFeed>& feeds,
                   std::string& error) {
    // Until commit() the data sits in a temporary file. Returning earlier discards it and leaves
    // an existing target as it was.
    QSaveFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::WriteOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("opml"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    xml.writeStartElement(QStringLiteral("head"));
    xml.writeTextElement(QStringLiteral("title"), QStringLiteral("Quillon feeds"));
    xml.writeTextElement(QStringLiteral("dateCreated"),
                         QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("body"));
    for (const COpmlFeed& feed : feeds) {
        // The attributes written next attach to this element, so nothing else may be written
        // before them.
        xml.writeEmptyElement(QStringLiteral("outline"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("rss"));
        // OPML 2.0 requires a text on every outline; readers differ in
        // which of the two they show.
        const QString label = XmlText(ToQString(feed.text.IsEmpty() ? feed.url : feed.text));
        xml.writeAttribute(QStringLiteral("text"), label);
        xml.writeAttribute(QStringLiteral("title"), label);
        xml.writeAttribute(QStringLiteral("xmlUrl"), ToQString(feed.url));
    }
    // Also closes the body and opml elements, which are still open here.
    xml.writeEndDocument();
    // The order matters: commit() replaces the target, so it must not run once the writer has
    // reported an error.
    if (xml.hasError() || !file.commit()) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
