/*
 * Lays out, paints and acts on one queue row's card. geometry places the icon, the texts, the
 * status and the trailing button within the card, and mirrors them for right-to-left layouts.
 * button chooses whether the trailing button reveals the export or removes the entry. paint draws
 * the cached card, the icon, the name and detail lines, the status, the button and the focus ring.
 * pressButton and contextMenu carry out the row's actions on AppModel. When no file manager can
 * show the files, reveal sets the model's notice instead.
 */
#include "app/QueueRow.h"

#include "app/AppModel.h"
#include "app/Bidi.h"
#include "app/Desktop.h"
#include "app/Drawing.h"
#include "app/FileIcon.h"
#include "app/LocalFile.h"
#include "app/SymbolIcon.h"
#include "app/SystemStyle.h"
#include "model/FileSize.h"
#include "model/Texts.h"

#include <QDesktopServices>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QUrl>

namespace vellora::QueueRow {

using namespace SystemStyle;

namespace {

constexpr int padX = 14;
constexpr int padY = 10;
constexpr int gap = 14;
constexpr int iconSide = 40;
constexpr int buttonSide = 20;

// Each font is built once, at first use, and shared by every row.
const QFont& nameFont() {
    static const QFont font = interfaceFont(13, QFont::Medium);
    return font;
}
const QFont& detailFont() {
    static const QFont font = interfaceFont(11, QFont::Normal);
    return font;
}

// The trailing button stays clearly visible at rest: the faintest text colour at a third of
// its strength would leave only a pale disc without its cross.
constexpr double restingOpacity = 0.6;
QColor buttonColour() {
    return secondaryText();
}

// Without a file manager the notice says so; the user would otherwise see nothing happen.
void reveal(AppModel& model, const std::vector<std::filesystem::path>& files) {
    Desktop::reveal(
        files, [&model] { model.setNotice(Desktop::noFileManagerText()); }, &model);
}

bool hasOutput(const QueueItem& item) {
    // True only when a result exists and lists at least one output.
    return item.result() && !item.result()->outputs.empty();
}

} // namespace

Geometry geometry(const QRect& card, const StatusView::Content& status,
                  Qt::LayoutDirection direction) {
    // For a card at (0,0) of 400x72, the inner area starts at (14,10) and measures 372x52. The
    // icon lands at (14,16) and the button at (366,26). A status 60 wide starts at x 292. The text
    // then runs from x 68 to 278; without a status it runs to 352.
    const QRect inner = card.adjusted(padX, padY, -padX, -padY);
    Geometry g;
    g.icon = QRect(inner.left(), inner.top() + (inner.height() - iconSide) / 2, iconSide, iconSide);
    g.button = QRect(inner.right() + 1 - buttonSide,
                     inner.top() + (inner.height() - buttonSide) / 2, buttonSide, buttonSide);
    const int statusWidth = StatusView::width(status);
    g.status = QRect(g.button.left() - gap - statusWidth, inner.top(), statusWidth, inner.height());
    const int textLeft = g.icon.right() + 1 + gap;
    const int textRight = statusWidth > 0 ? g.status.left() - gap : g.button.left() - gap;
    g.text = QRect(textLeft, inner.top(), std::max(0, textRight - textLeft), inner.height());
    // visualRect mirrors each rectangle within the card for right-to-left layouts, so the icon
    // ends up on the right and the button on the left.
    for (QRect* r : {&g.icon, &g.button, &g.status, &g.text}) {
        *r = QStyle::visualRect(direction, card, *r);
    }
    return g;
}

Button button(const QueueItem& item, bool isRunning) {
    Button b;
    const bool done = item.status().is(QueueItem::Status::Case::done);
    // A done entry with an output reveals its first export. Anything else offers removal, which is
    // disabled during a run; a done entry without outputs also offers removal.
    if (done && hasOutput(item)) {
        b.symbol = "magnifyingglass.circle.fill";
        b.tooltip = qs(T("Show in Folder"));
        b.reveals = true;
    } else {
        b.symbol = "xmark.circle.fill";
        b.tooltip = qs(T("Remove from list"));
        b.enabled = !isRunning;
    }
    // The button is at full strength when the row is hovered or done, and at 0.6 otherwise.
    b.opacity = item.isHovered() || done ? 1.0 : restingOpacity;
    return b;
}

QString name(const QueueItem& item) {
    return Bidi::name(LocalFile::toName(item.url().filename()));
}

QString detail(const QueueItem& item) {
    // The kind's label and the size, then the first note of the result, if there is one.
    QString line = qs(label(item.kind())) + QStringLiteral(" · ") +
                   qs(Bidi::quantity(FileSize::format(item.bytes())));
    if (item.result() && !item.result()->notes.empty()) {
        line += QStringLiteral(" · ") + Bidi::message(item.result()->notes.front());
    }
    return line;
}

namespace {

QPixmap cardPicture(QSize size, bool hovered, qreal scale) {
    constexpr int margin = 8; // room for the shadow
    // The picture has 8 spare pixels on every side for the shadow. It is built at the device pixel
    // ratio so it stays sharp on scaled screens.
    QPixmap picture((size + QSize(2 * margin, 2 * margin)) * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(margin, margin, size.width(), size.height());
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    if (hovered) {
        // A hovered card casts a stronger, wider shadow than one at rest.
        Drawing::softShadow(painter, path, 0.08, 6, 1);
    } else {
        Drawing::softShadow(painter, path, 0.03, 2, 1);
    }
    painter.fillPath(path, controlBackground());
    painter.setPen(QPen(withOpacity(separator(), 0.6), 1));
    painter.setBrush(Qt::NoBrush);
    // The 1-pixel border is inset half a pixel, with the radius reduced to match, so the line lies
    // within the filled shape.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
    return picture;
}

void paintCard(QPainter& painter, const QRect& card, bool hovered) {
    // Every row has the same size, so the card with its shadow is drawn once per hover state.
    static QHash<QString, QPixmap> cache;
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The key combines width, height, hover state and scale, so each distinct combination is drawn
    // once and then reused.
    const QString key =
        QStringLiteral("%1x%2|%3|%4").arg(card.width()).arg(card.height()).arg(hovered).arg(scale);
    if (cache.size() > 64) {
        cache.clear(); // widths of a resized window accumulate otherwise
    }
    auto found = cache.constFind(key);
    if (found == cache.constEnd()) {
        found = cache.insert(key, cardPicture(card.size(), hovered, scale));
    }
    // The picture is drawn 8 pixels up and left, matching its shadow margin, so the card inside it
    // lands on the given rectangle.
    painter.drawPixmap(card.topLeft() - QPoint(8, 8), *found);
}

void paintTexts(QPainter& painter, const QRect& area, const QueueItem& item,
                Qt::LayoutDirection direction) {
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics detailMetrics(detailFont());
    // The two lines, 3 pixels apart, are centred as one block on the area's middle. With heights
    // of 17 and 14, the block is 34 tall and starts 17 above the centre.
    const int top = area.center().y() - (nameMetrics.height() + 3 + detailMetrics.height()) / 2;
    const Qt::Alignment leading =
        QStyle::visualAlignment(direction, Qt::AlignLeft) | Qt::AlignVCenter;
    painter.setFont(nameFont());
    painter.setPen(primaryText());
    // Cut before it is set apart, so that the cut keeps the start and the extension.
    const QString shownName = Bidi::unit(nameMetrics.elidedText(
        Bidi::visibleName(LocalFile::toName(item.url().filename())), Qt::ElideMiddle,
        area.width()));
    painter.drawText(QRect(area.left(), top, area.width(), nameMetrics.height()), leading,
                     shownName);
    painter.setFont(detailFont());
    painter.setPen(secondaryText());
    painter.drawText(
        QRect(area.left(), top + nameMetrics.height() + 3, area.width(), detailMetrics.height()),
        leading, detailMetrics.elidedText(detail(item), Qt::ElideRight, area.width()));
}

} // namespace

void paint(QPainter& painter, const QRect& card, const QueueItem& item, bool isRunning,
           Qt::LayoutDirection direction, double spinnerPhase, bool focused) {
    // save and restore keep the opacity, font and direction set here from reaching the next row.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setLayoutDirection(direction);
    paintCard(painter, card, item.isHovered());
    const StatusView::Content status = StatusView::content(item);
    const Geometry g = geometry(card, status, direction);
    painter.drawPixmap(
        g.icon,
        FileIcon::forPath(item.url()).pixmap(g.icon.size(), painter.device()->devicePixelRatioF()));
    paintTexts(painter, g.text, item, direction);
    StatusView::paint(painter, g.status, status, direction, spinnerPhase);
    const Button b = button(item, isRunning);
    // A disabled button is drawn at half its opacity, so a resting remove button during a run
    // shows at 0.6 × 0.5 = 0.3.
    painter.setOpacity(b.opacity * (b.enabled ? 1.0 : 0.5));
    SymbolIcon::paint(painter, g.button, b.symbol, buttonColour());
    painter.setOpacity(1);
    if (focused) {
        const int out = Drawing::focusOutset;
        // The ring lies focusOutset outside the card, with its radius grown by the same amount, so
        // it follows the card's 12-pixel corners.
        Drawing::focusRing(painter, QRectF(card.adjusted(-out, -out, out, out)), 12 + out);
    }
    painter.restore();
}

void pressButton(AppModel& model, const QueueItem& item) {
    // The button is decided again from the entry's current state, so a press on a disabled remove
    // button does nothing. Reveal is chosen only when an output exists, so front() has an element.
    const Button b = button(item, model.isRunning());
    if (b.reveals) {
        reveal(model, {item.result()->outputs.front()});
    } else if (b.enabled) {
        model.remove(item.id());
    }
}

std::unique_ptr<QMenu> contextMenu(AppModel& model, const std::shared_ptr<QueueItem>& item,
                                   QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    // The source path and the outputs are copied into the actions, so they no longer depend on the
    // entry. model is captured by reference and must outlive the menu.
    const std::filesystem::path source = item->url();
    menu->addAction(qs(T("Show Original in Folder")),
                    [&model, source] { reveal(model, {source}); });
    if (hasOutput(*item)) {
        const std::vector<std::filesystem::path> outputs = item->result()->outputs;
        menu->addAction(qs(T("Show Export in Folder")),
                        [&model, outputs] { reveal(model, outputs); });
        menu->addAction(qs(T("Open Export")), [outputs] {
            for (const auto& output : outputs) {
                QDesktopServices::openUrl(LocalFile::toUrl(output));
            }
        });
    }
    menu->addSeparator();
    const QUuid id = item->id();
    QAction* remove = menu->addAction(qs(T("Remove")), [&model, id] { model.remove(id); });
    remove->setObjectName(QStringLiteral("remove"));
    remove->setIcon(SymbolIcon::icon("xmark.circle", systemRed())); // marks it destructive
    // Remove is disabled only while this entry itself is running. The row's button, by contrast,
    // is disabled while any run is in progress.
    remove->setEnabled(!item->status().is(QueueItem::Status::Case::running));
    return menu;
}

} // namespace vellora::QueueRow
