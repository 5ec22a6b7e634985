// The filter's test of a row, the proxy that applies it and its fields.
#include "app/results_filter.h"

#include <QBrush>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "analysis/record/record_columns.h"
#include "analysis/text/utf8_text.h"
#include "app/fonts.h"
#include "app/palette.h"
#include "app/results_model.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

// Half a millisecond: durations are shown to the millisecond.
constexpr double DURATION_SLACK = 0.0005;

// Decides which result rows are shown and provides the fields that set this. FilterBar reads its
// fields into a RowFilter and calls its on_change callback when one changes; it does not know the
// proxy, so the callback's owner has to pass the filter on to ResultsFilter::set_filter.
// ResultsFilter then puts each source row to passes, which requires every set condition to hold.
// Texts are escaped for display and search, while track choices are compared by their raw names.
QString shown(const std::string& text) { return QString::fromStdString(escape_controls(text)); }

// The fields' look beside the window's entry fields: flat, dark, framed
// when focused.
QString field_style_sheet() {
    // The border has the background's colour until the field gets the focus, so the frame appears
    // without changing the field's size.
    return entry_style_sheet() +
           QStringLiteral(
               "QComboBox, QDoubleSpinBox { background-color: %1; color: %2; border: 1px solid %1;"
               " border-radius: 0px; padding: 3px 6px; }"
               "QComboBox:focus, QDoubleSpinBox:focus { border-color: %3; }"
               "QComboBox QAbstractItemView { background-color: %4; color: %2; border: 1px solid %5;"
               " selection-background-color: %6; selection-color: %7; outline: 0; }")
               .arg(QLatin1String(FIELD_BG), QLatin1String(TEXT_MAIN), QLatin1String(TEXT_DIM), QLatin1String(PANEL_BG),
                    QLatin1String(BORDER), QLatin1String(ACCENT), QLatin1String(WHITE));
}

// A list's entries after its first ("All …"): the texts shown, each with
// the name it stands for.
void fill_choices(QComboBox* box, const QStringList& names) {
    // The choice is read from the item's data, the raw name, since the text shown may be escaped.
    // The first entry holds empty data, which stands for no choice.
    const QString chosen = box->currentData().toString();
    QStringList wanted = names;
    // A choice that no row has any more stays in the list; dropping it would change the filter
    // without the user's doing.
    if (!chosen.isEmpty() && !wanted.contains(chosen)) wanted.append(chosen);
    wanted.sort(Qt::CaseInsensitive);
    // Entry 0 is the "All" entry, so three names need four entries and name i is compared with
    // entry i + 1. An unchanged list is left alone.
    bool same = box->count() == wanted.size() + 1;
    for (qsizetype i = 0; same && i < wanted.size(); ++i)
        same = box->itemData(static_cast<int>(i) + 1).toString() == wanted[i];
    if (same) return;
    // Removing and adding entries moves the current index, which would report filters nobody
    // chose. The choice is the same at the end, so no signal is owed.
    const QSignalBlocker quiet(box);
    while (box->count() > 1) box->removeItem(1);
    for (const QString& name : wanted) box->addItem(QString::fromStdString(escape_controls(name.toStdString())), name);
    box->setCurrentIndex(chosen.isEmpty() ? 0 : box->findData(chosen));
}

// The shortest duration a row must have; zero lets every row through.
QDoubleSpinBox* make_duration_box(QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(0.0, 3600.0);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    box->setSuffix(QStringLiteral(" s"));
    box->setPrefix(QStringLiteral("\u2265 "));
    // Qt shows this text in place of the number at the range's minimum, so 0.0, which filters
    // nothing, reads "any length".
    box->setSpecialValueText(QStringLiteral("any length"));
    box->setAccessibleName(QStringLiteral("Shortest duration"));
    box->setToolTip(QStringLiteral("Show only findings at least this long"));
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setKeyboardTracking(true);
    return box;
}

// The review mark a row must have, or any.
QComboBox* make_review_box(QWidget* parent) {
    auto* box = new QComboBox(parent);
    // -1 stands for any mark: FilterBar::filter sets a review condition only for values from 0 up,
    // so the marks' own values must not be negative.
    box->addItem(QStringLiteral("Any mark"), -1);
    box->addItem(QStringLiteral("Not marked"), static_cast<int>(ReviewMark::none));
    box->addItem(QString::fromLatin1(review_mark_text(ReviewMark::reviewed)), static_cast<int>(ReviewMark::reviewed));
    box->addItem(QString::fromLatin1(review_mark_text(ReviewMark::false_alarm)),
                 static_cast<int>(ReviewMark::false_alarm));
    box->setAccessibleName(QStringLiteral("Review"));
    box->setToolTip(QStringLiteral("Show only the findings not marked yet, reviewed, or false alarms"));
    return box;
}

}  // namespace

QString finding_kind(const DropoutRecord& record) { return QString::fromLatin1(finding_kind_label(record.kind)); }

bool passes(const DropoutRecord& record, const RowFilter& filter) {
    if (!filter.track.isEmpty() && QString::fromStdString(record.track_name) != filter.track) return false;
    if (!filter.kind.isEmpty() && finding_kind(record) != filter.kind) return false;
    // The slack lets a row pass by the duration it shows. With a minimum of 0.5, a row of 0.4996 s
    // is shown as 0.500 and passes (0.5001), while 0.4994 s gives 0.4999 and is left out.
    if (filter.min_duration > 0.0 && record.duration_sec() + DURATION_SLACK < filter.min_duration) return false;
    if (filter.review && record.review != *filter.review) return false;
    // Trimmed as in RowFilter::active(), so a search of spaces alone counts as no search in both
    // places.
    const QString text = filter.text.trimmed();
    if (text.isEmpty()) return true;
    // The cells are searched as they are shown, control characters escaped; the kind and the
    // review mark are tried after them.
    for (const Column column : REPORT_COLUMNS)
        if (shown(column_text(record, column)).contains(text, Qt::CaseInsensitive)) return true;
    if (finding_kind(record).contains(text, Qt::CaseInsensitive)) return true;
    return QString::fromLatin1(review_mark_text(record.review)).contains(text, Qt::CaseInsensitive);
}

ResultsFilter::ResultsFilter(ResultsModel* rows, QObject* parent) : QSortFilterProxyModel(parent), rows_(rows) {
    setSourceModel(rows);
    // The rows come sorted: this model only leaves some out.
    setDynamicSortFilter(false);
}

void ResultsFilter::set_filter(const RowFilter& filter) {
    // An equal filter changes nothing, so the layout is not rebuilt for it.
    if (filter == filter_) return;
    filter_ = filter;
    // Worked out once here, so that filterAcceptsRow need not test the whole filter again for each
    // row. It must be updated whenever filter_ is.
    active_ = filter.active();
    // One new layout rather than a removal per run of rows: every third row
    // of 100,000 left out is 33,000 runs, which the view would take one by one.
    invalidate();
}

void ResultsFilter::refilter() {
    // Without an active filter every row is shown whatever its mark, so there is nothing to test
    // again.
    if (active_) invalidate();
}

// row counts the rows shown and must be one of them; it is mapped to the results model's own row
// before the record is looked up.
const DropoutRecord& ResultsFilter::record(int row) const { return rows_->record(mapToSource(index(row, 0)).row()); }

bool ResultsFilter::filterAcceptsRow(int source_row, const QModelIndex&) const {
    return !active_ || passes(rows_->record(source_row), filter_);
}

QVariant ResultsFilter::data(const QModelIndex& index, int role) const {
    // Striped by the place among the rows shown, not among all.
    if (role == Qt::BackgroundRole && index.isValid()) return QBrush(colour(index.row() % 2 == 0 ? ROW_B : ROW_A));
    return QSortFilterProxyModel::data(index, role);
}

FilterBar::FilterBar(QWidget* parent) : QWidget(parent) {
    paint_background(this, PANEL_BG);
    setStyleSheet(field_style_sheet());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 10, 6);
    row->setSpacing(6);

    track_ = new QComboBox(this);
    // The empty data makes this entry mean every track. fill_choices keeps it in first place and
    // replaces only what follows.
    track_->addItem(QStringLiteral("All tracks"), QString());
    track_->setAccessibleName(QStringLiteral("Track"));
    track_->setToolTip(QStringLiteral("Show only the findings of one track"));
    track_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    track_->setMinimumContentsLength(6);
    kind_ = new QComboBox(this);
    kind_->addItem(QStringLiteral("All kinds"), QString());
    kind_->setAccessibleName(QStringLiteral("Kind"));
    kind_->setToolTip(QStringLiteral("Show only findings of one kind"));
    kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    duration_ = make_duration_box(this);
    review_ = make_review_box(this);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setToolTip(
        QStringLiteral("Show only findings whose file, channel, track, timecode, kind or mark holds "
                       "this text (Ctrl+F)"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(QStringLiteral("Search"));
    search_->setStyleSheet(QStringLiteral("QLineEdit { padding: 3px 6px; }"));
    count_ = new QLabel(this);
    count_->setFont(arial(8));
    paint_text(count_, TEXT_WARN);

    // The lists name what they hold ("All tracks"), so they need no
    // captions: the row stays one line beside a narrow table.
    for (QWidget* field : std::initializer_list<QWidget*>{track_, kind_, duration_, review_, search_})
        field->setFont(arial(9));
    search_->setMinimumWidth(90);
    row->addWidget(track_);
    row->addWidget(kind_);
    row->addWidget(duration_);
    row->addWidget(review_);
    // The search field alone has a stretch factor, so it takes the width the others leave.
    row->addWidget(search_, 1);
    row->addWidget(count_);

    connect(track_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(review_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
    connect(duration_, &QDoubleSpinBox::valueChanged, this, [this] { changed(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { changed(); });
}

// Read afresh from the fields at each call; the bar keeps no filter of its own that could fall out
// of step with them.
RowFilter FilterBar::filter() const {
    RowFilter filter;
    filter.track = track_->currentData().toString();
    filter.kind = kind_->currentData().toString();
    filter.min_duration = duration_->value();
    const int review = review_->currentData().toInt();
    if (review >= 0) filter.review = static_cast<ReviewMark>(review);
    filter.text = search_->text();
    return filter;
}

// Does not call the on_change callback, as fill_choices blocks the lists' signals and keeps the
// current choices.
void FilterBar::set_choices(const QStringList& tracks, const QStringList& kinds) {
    fill_choices(track_, tracks);
    fill_choices(kind_, kinds);
}

void FilterBar::show_count(int shown_rows, int total) {
    // Depends on the fields, not on the numbers: an active filter that lets all 40 rows through
    // still shows "40 of 40 shown".
    count_->setText(filter().active() ? QStringLiteral("%1 of %2 shown").arg(shown_rows).arg(total) : QString());
}

// Each field that really changes reports it at once, so the callback may run several times, with
// partly reset filters in between, and not at all when every field is already at its default.
void FilterBar::reset() {
    track_->setCurrentIndex(0);
    kind_->setCurrentIndex(0);
    duration_->setValue(0.0);
    review_->setCurrentIndex(0);
    search_->clear();
}

void FilterBar::changed() {
    // No callback may be set yet, and calling an empty std::function throws.
    if (changed_) changed_();
}

}  // namespace gapwarden
