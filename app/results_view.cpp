#include "results_view.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <QTreeView>

#include "palette.h"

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
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

namespace {

// The width the style leaves for a cell's text, as Qt's own item drawing
// computes it.
int text_width(const QStyleOptionViewItem& option) {
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return rect.width() - 2 * margin;
}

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

void ResultsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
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

bool ResultsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString full = index.data(Qt::DisplayRole).toString();
    if (shown_text(option, index) != full)
        QToolTip::showText(event->globalPos(), full, view);
    else
        QToolTip::hideText();
    return true;
}

FileColumnFit::FileColumnFit(QTreeView* view) : QObject(view), view_(view), viewport_(view->viewport()) {
    viewport_->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        if (section != 0) fit();
    });
}

void FileColumnFit::fit() {
    if (fitting_) return;
    QHeaderView* header = view_->header();
    if (header->count() == 0) return;
    int others = 0;
    for (int i = 1; i < header->count(); ++i)
        if (!header->isSectionHidden(i)) others += header->sectionSize(i);
    const int width = std::max(header->minimumSectionSize(), view_->viewport()->width() - others);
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
