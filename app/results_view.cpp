// Eliding paths from the middle, and the view's painting.
#include "app/results_view.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QToolTip>
#include <QTreeView>

#include "app/palette.h"

namespace gapwarden {

QString elide_path(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const QChar separator = QDir::separator();
    QStringList parts = path.split(QLatin1Char('/'));
    if (separator != QLatin1Char('/')) {
        QStringList split_again;
        for (const QString& part : parts) split_again += part.split(separator);
        parts = split_again;
    }
    const QString name = parts.back();
    const QString gap = QString(separator) + QChar(0x2026) + separator;
    // Keep as many leading folders as fit; the ones nearest the name go first.
    for (qsizetype keep = parts.size() - 2; keep >= 1; --keep) {
        const QString shown = QStringList(parts.mid(0, keep)).join(separator) + gap + name;
        if (metrics.horizontalAdvance(shown) <= width) return shown;
    }
    if (parts.size() > 1) {
        const QString shown = QString(QChar(0x2026)) + separator + name;
        if (metrics.horizontalAdvance(shown) <= width) return shown;
    }
    // The name whole, without the sign of its folders, before a cut one.
    if (metrics.horizontalAdvance(name) <= width) return name;
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

namespace {

// The margin on each side of a cell's text, as Qt's own item drawing leaves it.
int text_margin(const QWidget* widget) {
    const QStyle* style = widget ? widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

// The width the style leaves for a cell's text, as Qt's own item drawing
// computes it.
int text_width(const QStyleOptionViewItem& option) {
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    return rect.width() - 2 * text_margin(widget);
}

// The sort arrow: a small triangle, and the gap that keeps it off the text.
constexpr int ARROW_WIDTH = 7;
constexpr int ARROW_HEIGHT = 4;
constexpr int ARROW_GAP = 4;

// The text a cell shows, from an option already filled in for the cell.
QString cell_text(const QStyleOptionViewItem& opt, int column) {
    const int width = text_width(opt);
    if (column == 0) return elide_path(opt.text, opt.fontMetrics, width);
    return opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, width);
}

}  // namespace

QString ResultsDelegate::shown_text(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    return cell_text(opt, index.column());
}

void ResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Measured before the selection is restyled below, as shown_text measures it.
    const QString text = cell_text(opt, index.column());
    // The selected row is one flat ACCENT band with white text, whether or
    // not the view has focus: no gradient, frame or inactive shade of the
    // base style's own selection.
    opt.state &= ~QStyle::State_HasFocus;
    if (opt.state & QStyle::State_Selected) {
        opt.state &= ~QStyle::State_Selected;
        opt.backgroundBrush = colour(ACCENT);
        opt.palette.setColor(QPalette::Text, colour(WHITE));
    }
    opt.text = text;
    opt.textElideMode = Qt::ElideNone;
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

bool ResultsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString full = index.data(Qt::DisplayRole).toString();
    if (shown_text(option, index) != full)
        QToolTip::showText(event->globalPos(), full, view);
    else
        QToolTip::hideText();
    return true;
}

void ResultsTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid() || current.row() != index.row()) return;
    // Over the selected band the frame is the band's own colour: the band
    // already shows where the cursor is.
    const QHeaderView* heading = header();
    const QRect row(heading->sectionViewportPosition(heading->logicalIndex(0)), option.rect.top(), heading->length(),
                    option.rect.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(colour(ACCENT), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(row.adjusted(0, 0, -1, -1));
    painter->restore();
}

void ResultsTree::keyPressEvent(QKeyEvent* event) {
    const bool up_or_down = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (up_or_down && plain && model() && model()->rowCount() > 0 && selectionModel() &&
        !selectionModel()->hasSelection()) {
        const QModelIndex current = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(current);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ResultsTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    viewport()->update();
}

void ResultsTree::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void ResultsTree::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    if (event->size().height() < event->oldSize().height() && currentIndex().isValid()) scrollTo(currentIndex());
}

void ResultsTree::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

ResultsHeader::ResultsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

bool ResultsHeader::sorted_by(int logical) const { return isSortIndicatorShown() && sortIndicatorSection() == logical; }

QRect ResultsHeader::label_rect(int logical, const QRect& section) const {
    QStyleOptionHeaderV2 opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    opt.rect = section;
    opt.sortIndicator = QStyleOptionHeader::None;
    QRect rect = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    if (sorted_by(logical)) rect.setRight(rect.right() - (ARROW_WIDTH + ARROW_GAP));
    return rect;
}

QRect ResultsHeader::arrow_rect(int logical, const QRect& section) const {
    if (!sorted_by(logical)) return {};
    const QRect label = label_rect(logical, section);
    return QRect(label.right() + 1 + ARROW_GAP, section.center().y() - ARROW_HEIGHT / 2, ARROW_WIDTH, ARROW_HEIGHT);
}

QString ResultsHeader::shown_text(int logical) const {
    const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), height());
    const QString text = model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
    return fontMetrics().elidedText(text, Qt::ElideRight, label_rect(logical, section).width());
}

int ResultsHeader::whole_width(int logical) const {
    const QString text = model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
    // The style's margins around the label, measured on a wide section.
    const QRect wide(0, 0, 1000, height() > 0 ? height() : 24);
    QStyleOptionHeaderV2 opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    opt.rect = wide;
    opt.sortIndicator = QStyleOptionHeader::None;
    const int margins = wide.width() - style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this).width();
    return fontMetrics().horizontalAdvance(text) + margins + ARROW_WIDTH + ARROW_GAP + 1;
}

void ResultsHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const {
    if (!rect.isValid()) return;
    // As the style draws a heading (section, then label), with the label
    // narrowed by the arrow's room and no style arrow.
    QStyleOptionHeaderV2 opt;
    initStyleOption(&opt);
    initStyleOptionForIndex(&opt, logical);
    opt.rect = rect;
    opt.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    painter->setFont(font());
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    QStyleOptionHeaderV2 label = opt;
    label.rect = label_rect(logical, rect);
    label.text = fontMetrics().elidedText(opt.text, Qt::ElideRight, label.rect.width());
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    if (sorted_by(logical)) {
        const QRect a = arrow_rect(logical, rect);
        const bool ascending = sortIndicatorOrder() == Qt::AscendingOrder;
        const int tip = ascending ? a.top() : a.bottom();
        const int base = ascending ? a.bottom() : a.top();
        const QPolygon triangle(
            {QPoint(a.left(), base), QPoint(a.right(), base), QPoint(a.left() + a.width() / 2, tip)});
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(colour(TEXT_MAIN));
        painter->setBrush(colour(TEXT_MAIN));
        painter->drawPolygon(triangle);
    }
    painter->restore();
}

FileColumnFit::FileColumnFit(QTreeView* view) : QObject(view), view_(view), viewport_(view->viewport()) {
    viewport_->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section != 0) {
            fit();
        } else if (!fitting_) {
            // By hand: kept as the least the column takes, and never below a take's name.
            set_hand_width(size);
        }
    });
}

int FileColumnFit::min_width() const {
    const QString sample = QLatin1String(TAKE_NAME_SAMPLE);
    // The text and the margins the cell drawing keeps on both sides of it, twice (see text_width).
    const int width = QFontMetrics(view_->font()).horizontalAdvance(sample) + 4 * text_margin(view_) + 1;
    return std::max({view_->header()->minimumSectionSize(), FILE_COLUMN_MIN_WIDTH, width});
}

void FileColumnFit::set_hand_width(int width) {
    hand_width_ = std::max(width, min_width());
    QHeaderView* header = view_->header();
    if (header->count() > 0 && header->sectionSize(0) < hand_width_) {
        fitting_ = true;
        header->resizeSection(0, hand_width_);
        fitting_ = false;
    }
}

void FileColumnFit::fit() {
    if (fitting_) return;
    QHeaderView* header = view_->header();
    if (header->count() == 0) return;
    int others = 0;
    for (int i = 1; i < header->count(); ++i)
        if (!header->isSectionHidden(i)) others += header->sectionSize(i);
    const int width = std::max({min_width(), hand_width_, view_->viewport()->width() - others});
    if (width == header->sectionSize(0)) return;
    fitting_ = true;
    header->resizeSection(0, width);
    fitting_ = false;
}

bool FileColumnFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) fit();
    return QObject::eventFilter(watched, event);
}

}  // namespace gapwarden
