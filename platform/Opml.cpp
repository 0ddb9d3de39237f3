#include "platform/Opml.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/qt/QtText.h"

namespace {

// Exporters differ in the case of the attribute's name.
QString Attribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name().compare(name, Qt::CaseInsensitive) == 0)
            return attribute.value().toString();
    }
    return QString();
}

// Qt counts the characters read on the line; editors count columns from 1.
std::string Where(const std::string& path, const QXmlStreamReader& xml) {
    return path + ": line " + std::to_string(xml.lineNumber()) + ", column " +
           std::to_string(xml.columnNumber() + 1) + ": " + xml.errorString().toStdString();
}

}  // namespace

bool ReadOpmlFile(const std::string& path, std::vector<COpmlFeed>& feeds, std::string& error) {
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    QXmlStreamReader xml(&file);
    std::vector<COpmlFeed> found;
    bool sawBody = false;
    if (!xml.readNextStartElement()) {
        if (!xml.hasError())
            xml.raiseError(QStringLiteral("no element in the file"));
    } else if (xml.name() != QLatin1StringView("opml")) {
        xml.raiseError(QStringLiteral("the root element is <%1>, not <opml>").arg(xml.name()));
    }
    while (!xml.hasError() && !xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1StringView("body")) {
            sawBody = true;
        } else if (xml.name() == QLatin1StringView("outline")) {
            QString url = Attribute(xml.attributes(), QLatin1StringView("xmlUrl")).trimmed();
            if (!url.isEmpty()) {
                QString text = Attribute(xml.attributes(), QLatin1StringView("text"));
                if (text.isEmpty())
                    text = Attribute(xml.attributes(), QLatin1StringView("title"));
                found.push_back({FromQString(url), FromQString(text.trimmed())});
            }
        }
    }
    if (xml.hasError()) {
        error = Where(path, xml);
        return false;
    }
    if (!sawBody) {
        error = path + ": an OPML file without a <body>";
        return false;
    }
    feeds = std::move(found);
    return true;
}

bool WriteOpmlFile(const std::string& path, const std::vector<COpmlFeed>& feeds,
                   std::string& error) {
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
        xml.writeEmptyElement(QStringLiteral("outline"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("rss"));
        // OPML 2.0 requires a text on every outline.
        xml.writeAttribute(QStringLiteral("text"),
                           ToQString(feed.text.IsEmpty() ? feed.url : feed.text));
        xml.writeAttribute(QStringLiteral("xmlUrl"), ToQString(feed.url));
    }
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit()) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
