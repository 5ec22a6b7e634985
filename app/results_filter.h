// The results table's filter: which rows a review looks at, by track, kind,
// shortest duration, review mark and a text, and the row of fields above
// the table that sets it.
#pragma once

#include <functional>
#include <optional>

#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "analysis/record/dropout_record.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace gapwarden {

class ResultsModel;

// What a row must be to be shown. Empty texts and a zero duration let
// every row through.
struct RowFilter {
    QString track;                     // the track name, exactly; empty: every track
    QString kind;                      // the finding's kind as shown ("Dropout"); empty: every kind
    double min_duration = 0.0;         // seconds, as the Duration column shows them
    std::optional<ReviewMark> review;  // none: not marked yet
    QString text;                      // found in any cell or the mark, in any letter case

    bool active() const {
        return !track.isEmpty() || !kind.isEmpty() || min_duration > 0.0 || review || !text.trimmed().isEmpty();
    }
    bool operator==(const RowFilter&) const = default;
};

// The kind of finding a record is, as the filter lists it: "Dropout",
// "Clipping", "Write gap", "Held sample".
QString finding_kind(const DropoutRecord& record);

// Whether a record passes the filter.
bool passes(const DropoutRecord& record, const RowFilter& filter);

// The rows of the results model that pass the filter, in the model's order,
// striped by their place among the rows shown.
class ResultsFilter : public QSortFilterProxyModel {
public:
    explicit ResultsFilter(ResultsModel* rows, QObject* parent = nullptr);

    void set_filter(const RowFilter& filter);
    // Tests every row again: after a change of the rows' marks.
    void refilter();
    const RowFilter& filter() const { return filter_; }
    // The record a row of this model shows.
    const DropoutRecord& record(int row) const;

    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    ResultsModel* rows_;
    RowFilter filter_;
    bool active_ = false;
};

// The fields above the table: Track, Kind, at least a duration, Review and
// a search text, and how many rows of all are shown while any narrows them.
class FilterBar : public QWidget {
public:
    explicit FilterBar(QWidget* parent = nullptr);

    RowFilter filter() const;
    // Makes the track and kind lists those of the rows there are (sorted),
    // keeping a choice made among them even when no row has it any more.
    void set_choices(const QStringList& tracks, const QStringList& kinds);
    // "12 of 40 shown" while the filter narrows the rows; nothing otherwise.
    void show_count(int shown, int total);
    // Every field back to letting every row through.
    void reset();

    QComboBox* track_box() const { return track_; }
    QComboBox* kind_box() const { return kind_; }
    QDoubleSpinBox* duration_box() const { return duration_; }
    QComboBox* review_box() const { return review_; }
    QLineEdit* search_box() const { return search_; }
    QLabel* count_label() const { return count_; }

    // Called whenever a field changes the filter.
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

private:
    void changed();

    QComboBox* track_ = nullptr;
    QComboBox* kind_ = nullptr;
    QDoubleSpinBox* duration_ = nullptr;
    QComboBox* review_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* count_ = nullptr;
    std::function<void()> changed_;
};

}  // namespace gapwarden
