#include "ui/preview/markdown_document.h"

#include "extract/markdown_blocks.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <optional>

namespace orvane::MarkdownDocument {
namespace {

constexpr qreal kDefaultBaseSize = 13;
// Headings are this many points larger than the body.
constexpr qreal kHeadingGrowth = 5;
// Code is one point smaller than the body, but never smaller than this.
constexpr qreal kMinimumMonoSize = 9;

// Paragraph formats, in multiples of the base size S unless said otherwise.
constexpr qreal kBodyParagraphSpacing = 0.6;
constexpr qreal kBodyLineSpacingPoints = 2;
constexpr qreal kListParagraphSpacing = 0.25;
constexpr qreal kListIndent = 1.6;  // the hanging indent, the tab stop and the tab interval
constexpr qreal kCodeParagraphSpacing = 0.8;
constexpr qreal kCodeIndent = 0.6;
// A block format has no tab interval of its own, so the list's interval is
// written out as this many stops; tabs past the last fall back to the default.
constexpr int kListTabStops = 24;

// Qt's layout resolution when the document is not bound to a paint device.
constexpr qreal kFallbackDpi = 100;
constexpr qreal kDefaultDpi = 96;
constexpr qreal kPointsPerInch = 72;

struct Styles {
    QFont base;
    QFont heading;
    QFont mono;
    QTextBlockFormat body;
    QTextBlockFormat list;
    QTextBlockFormat code;
};

Styles makeStyles(const QFont* baseFont) {
    const qreal px = pixelsPerPoint();
    Styles s;
    if (baseFont) {
        s.base = *baseFont;
    } else {
        s.base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        s.base.setPointSizeF(kDefaultBaseSize);
    }
    qreal size = s.base.pointSizeF();
    if (size <= 0) size = s.base.pixelSize() > 0 ? s.base.pixelSize() / px : kDefaultBaseSize;

    s.heading = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    s.heading.setPointSizeF(size + kHeadingGrowth);
    s.heading.setWeight(QFont::DemiBold);

    s.mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    s.mono.setStyleHint(QFont::Monospace);
    s.mono.setFixedPitch(true);
    s.mono.setPointSizeF(std::max(kMinimumMonoSize, size - 1));
    s.mono.setWeight(QFont::Normal);

    s.body.setBottomMargin(size * kBodyParagraphSpacing * px);
    s.body.setLineHeight(kBodyLineSpacingPoints * px, QTextBlockFormat::LineDistanceHeight);

    // The first line starts at the margin and the rest hang at the tab stop,
    // so a wrapped item lines up with its text and not with its bullet.
    const qreal indent = size * kListIndent * px;
    s.list.setBottomMargin(size * kListParagraphSpacing * px);
    s.list.setLeftMargin(indent);
    s.list.setTextIndent(-indent);
    QList<QTextOption::Tab> tabs;
    for (int k = 1; k <= kListTabStops; ++k) tabs.append(QTextOption::Tab(indent * k, QTextOption::LeftTab));
    s.list.setTabPositions(tabs);

    s.code.setBottomMargin(size * kCodeParagraphSpacing * px);
    s.code.setLeftMargin(size * kCodeIndent * px);
    s.code.setTextIndent(0);
    return s;
}

QTextCharFormat charFormat(const QFont& font) {
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    return format;
}

// Appends text the way an attributed string grows: a paragraph takes its format
// from its first character, and each line feed ends one. An empty paragraph is
// only its line feed, so that character's formats are the paragraph's.
class Writer {
public:
    explicit Writer(QTextDocument& document) : cursor_(&document) {}

    void append(const QString& text, const QTextCharFormat& chars, const std::optional<QTextBlockFormat>& block) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].isEmpty()) {
                begin(chars, block);
                cursor_.insertText(lines[i], chars);
            }
            if (i + 1 < lines.size()) {
                begin(chars, block);
                cursor_.insertBlock();
                started_ = false;
            }
        }
    }

    // A line feed that carries no attributes of its own.
    void lineFeed() { append(QStringLiteral("\n"), QTextCharFormat(), std::nullopt); }

    void finish() {
        // The trailing empty paragraph would otherwise copy the formats of the
        // one before it.
        if (!started_) begin(QTextCharFormat(), std::nullopt);
    }

private:
    void begin(const QTextCharFormat& chars, const std::optional<QTextBlockFormat>& block) {
        if (started_) return;
        cursor_.setBlockFormat(block.value_or(QTextBlockFormat()));
        cursor_.setBlockCharFormat(chars);
        started_ = true;
    }

    QTextCursor cursor_;
    bool started_ = false;
};

QFont runFont(const MarkdownBlocks::Intent& intent, const QFont& font, const QFont& mono) {
    if (intent.code) return mono;
    QFont result = font;
    if (intent.stronglyEmphasized) {
        result.setBold(true);
        result.setItalic(intent.emphasized);
    } else if (intent.emphasized) {
        result.setItalic(true);
    }
    return result;
}

// One block's text with its inline markup applied. Only the font and the
// paragraph format are carried over; links and strike-through are not shown.
void styled(Writer& out, std::string_view text, const QFont& font, const QTextBlockFormat& style, const QFont& mono) {
    for (const MarkdownBlocks::Run& run : MarkdownBlocks::inlineText(text)) {
        out.append(QString::fromStdString(run.text), charFormat(runFont(run.intent, font, mono)), style);
    }
}

}  // namespace

double pixelsPerPoint() {
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return kDefaultDpi / kPointsPerInch;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return qRound(screen->logicalDotsPerInchY()) / kPointsPerInch;
    }
    return kFallbackDpi / kPointsPerInch;
}

std::unique_ptr<QTextDocument> attributedString(std::string_view markdown, const QFont* baseFont) {
    auto document = std::make_unique<QTextDocument>();
    const Styles s = makeStyles(baseFont);
    Writer out(*document);
    using Kind = MarkdownBlocks::Block::Kind;
    for (const MarkdownBlocks::Block& block : MarkdownBlocks::parse(markdown)) {
        switch (block.kind) {
        case Kind::paragraph:
        case Kind::heading:
            styled(out, block.text, block.kind == Kind::heading ? s.heading : s.base, s.body, s.mono);
            out.lineFeed();
            break;
        case Kind::bullets:
        case Kind::numbered:
            for (std::size_t i = 0; i < block.items.size(); ++i) {
                // Items are numbered from 1 whatever number the source started at.
                const std::string marker = block.kind == Kind::bullets ? "•" : std::to_string(i + 1) + ".";
                styled(out, marker + "\t" + block.items[i], s.base, s.list, s.mono);
                out.lineFeed();
            }
            // An empty body line parts the list from what follows.
            out.append(QStringLiteral("\n"), charFormat(s.base), s.body);
            break;
        case Kind::code:
            out.append(QString::fromStdString(block.text), charFormat(s.mono), s.code);
            out.lineFeed();
            break;
        }
    }
    out.finish();
    return document;
}

}  // namespace orvane::MarkdownDocument
