// Building the main window's controls: the header, the folder fields, the
// run row, the progress, the log and results panes and the status bar.
#include <functional>
#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "analysis/text/version.h"
#include "app/dropout_app.h"
#include "app/fonts.h"
#include "app/log_view.h"
#include "app/logo.h"
#include "app/palette.h"
#include "app/results_pane.h"
#include "app/theme.h"

namespace gapwarden {
namespace {

// Builds the main window from top to bottom, one function for each horizontal band, all called in
// order by build_ui. Each band makes a coloured section, fills its layout and adds it to the root
// layout; Qt's parent links own the widgets, and members keep pointers to those used later.
// Signals lead back to DropoutApp's methods, such as start_scan and show_summary. The order
// matters: fonts and base style come before any widget, and the export menu is made before the
// results pane it exports from, so it reaches the pane through callbacks.
QLabel* make_label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    paint_text(label, colour);
    return label;
}

// The parent owns the section. Its background is painted by the section itself, so the layout's
// margins inside it take the same colour.
QWidget* make_section(const char* background, QWidget* parent) {
    auto* section = new QWidget(parent);
    paint_background(section, background);
    return section;
}

// The split between the log and the results, which calls back after each
// resize, once it has shared the new width out by its own rule.
class PanesSplitter : public QSplitter {
public:
    // The callback is called without a check, so it must not be empty; calling an empty
    // std::function throws.
    PanesSplitter(std::function<void()> resized, QWidget* parent)
        : QSplitter(Qt::Horizontal, parent), resized_(std::move(resized)) {}

protected:
    // QSplitter goes first, so that the callback finds the panes at their new widths and has the
    // last word on them.
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        resized_();
    }

private:
    std::function<void()> resized_;
};

}  // namespace

// Leaves the present icon alone when the file is absent or cannot be read. The image is loaded
// into a local one, so app_icon_ changes only after a successful load.
void DropoutApp::set_app_icon() {
    const QString path = QDir(icon_dir_).filePath(QString::fromLatin1(ICON_FILE));
    if (!QFileInfo(path).isFile()) return;
    QImage image;
    // An unreadable image leaves the platform's default icon in place.
    if (!image.load(path)) return;
    app_icon_ = image;
    const QIcon icon(QPixmap::fromImage(app_icon_));
    setWindowIcon(icon);
    // Set on the application as well, so that its other windows, such as dialogs, carry the icon
    // too.
    QApplication::setWindowIcon(icon);
}

// To be called once, as a widget takes only one top-level layout. dialogs_ has to be set by then:
// the export menu and the results pane are both built from *dialogs_.
void DropoutApp::build_ui() {
    // Font substitutes and base style come first, because the sections below create fonts and
    // themed widgets straight away.
    install_font_substitutes();
    select_base_style();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    build_header(root);
    build_separator(root);
    build_folder_section(root);
    build_run_row(root);
    build_separator(root);
    build_progress_section(root);
    build_panes(root);
    build_status_bar(root);
    // Comes last, when every section's layout exists and the members that point to them are set.
    fit_chrome_to_height();
}

// The stretch after the title block takes up all spare width, which keeps the logo and title at
// the left and the status text at the right.
void DropoutApp::build_header(QVBoxLayout* root) {
    QWidget* header = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(header);
    header_row_ = row;
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(0);

    row->addWidget(draw_logo(header), 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(0);
    // The name is two labels because each has its own colour. With the spacing at 0, the blank
    // that starts the second text is the gap between them, and the stretch after them holds them
    // together when the line is wider than the name.
    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(0);
    title_line->addWidget(make_label(QStringLiteral("QUENDRA"), arial(16, true), WHITE, header));
    title_line->addWidget(make_label(QStringLiteral(" GAPWARDEN"), arial(16, true), ACCENT, header));
    title_line->addStretch(1);
    title_block->addLayout(title_line);
    title_block->addSpacing(2);
    subtitle_ = make_label(QStringLiteral("ZEFT / ZOOM F8N WAV SCANNER"), arial(8), TEXT_DIM, header);
    title_block->addWidget(subtitle_);
    row->addLayout(title_block);
    row->addStretch(1);

    QLabel* status = make_label(QStringLiteral("\u25CF READY TO SCAN"), arial(8), TEXT_GOOD, header);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setContentsMargins(4, 0, 4, 0);
    row->addWidget(status, 0, Qt::AlignVCenter);

    root->addWidget(header);
}

QWidget* DropoutApp::draw_logo(QWidget* parent) { return new LogoCanvas(parent); }

// A null color gives an ACCENT band. Only the height is fixed, so the layout stretches the band
// across the window.
void DropoutApp::build_separator(QVBoxLayout* root, const char* color) {
    auto* band = new QWidget(this);
    band->setFixedHeight(2);
    paint_background(band, color ? color : ACCENT);
    root->addWidget(band);
}

// Pressing Enter in the field starts a scan, just as the run button does, and every change of the
// text calls show_summary.
void DropoutApp::build_folder_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    // The section's 16/8 outer margins share its background, so they are
    // folded into the padding.
    folder_column_ = column;
    column->setContentsMargins(20, 16, 20, 8);
    column->setSpacing(0);

    column->addWidget(make_label(QStringLiteral("WAV FOLDER"), arial(8), TEXT_DIM, section));
    column->addSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    folder_ = new QLineEdit(section);
    folder_->setFont(arial(10));
    folder_->setStyleSheet(entry_style_sheet());
    // The caption is a separate label with no link to the field, so the field needs a name of its
    // own for screen readers.
    folder_->setAccessibleName(QStringLiteral("WAV FOLDER"));
    connect(folder_, &QLineEdit::returnPressed, this, &DropoutApp::start_scan);
    connect(folder_, &QLineEdit::textChanged, this, &DropoutApp::show_summary);
    row->addWidget(folder_, 1);
    row->addSpacing(8);
    btn_browse_ = make_button(section, QStringLiteral("Browse"), &DropoutApp::browse);
    row->addWidget(btn_browse_);
    column->addLayout(row);

    root->addWidget(section);
}

void DropoutApp::build_run_row(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* row = new QHBoxLayout(section);
    run_row_ = row;
    row->setContentsMargins(20, 0, 20, 14);
    row->setSpacing(0);

    row->addWidget(make_label(QStringLiteral("FPS"), arial(8), TEXT_DIM, section));
    row->addSpacing(8);
    // The default text is set in the constructor, before textChanged is connected, so it does not
    // call show_summary while lbl_summary_ is still to be made below.
    fps_ = new QLineEdit(QString::number(DEFAULT_FPS), section);
    fps_->setFont(arial(10));
    fps_->setStyleSheet(entry_style_sheet());
    fps_->setAccessibleName(QStringLiteral("FPS"));
    fps_->setToolTip(QString::fromUtf8(FPS_TOOLTIP));
    connect(fps_, &QLineEdit::returnPressed, this, &DropoutApp::start_scan);
    connect(fps_, &QLineEdit::textChanged, this, &DropoutApp::show_summary);
    // Six average characters wide, plus the 6-pixel border on each side.
    fps_->setFixedWidth(QFontMetrics(fps_->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 2 * 6);
    row->addWidget(fps_);
    row->addSpacing(8);
    btn_detection_ = make_button(section, QStringLiteral("Detection\u2026"), &DropoutApp::edit_detection);
    row->addWidget(btn_detection_);
    row->addSpacing(24);

    btn_run_ = make_button(section, QString::fromUtf8(RUN_LABEL), &DropoutApp::start_scan, true);
    row->addWidget(btn_run_);
    row->addSpacing(12);
    btn_stop_ = make_button(section, QStringLiteral("Stop"), &DropoutApp::stop_scan);
    // Stop and Export CSV start disabled: no scan is running yet and there are no results to
    // export.
    btn_stop_->setEnabled(false);
    row->addWidget(btn_stop_);
    row->addSpacing(12);
    btn_export_ = make_button(section, QStringLiteral("Export CSV"), &DropoutApp::export_csv);
    btn_export_->setEnabled(false);
    row->addWidget(btn_export_);
    // A gap of 1 px makes the export button and its menu button read as one control.
    row->addSpacing(1);
    // Sets btn_export_menu_, so it must run before the next line adds that button to the row.
    make_export_menu(section);
    row->addWidget(btn_export_menu_);
    row->addSpacing(20);

    lbl_summary_ = make_label(QString(), arial(9), TEXT_DIM, section);
    // The summary takes the width the buttons leave, so a longer text does not push them about
    // while there is room.
    row->addWidget(lbl_summary_, 1);

    root->addWidget(section);

    // Under the toolbar, while the rule is not the standard one: no scan by
    // a tuned rule may pass for a standard one.
    lbl_detection_ = make_label(QString(), arial(9), TEXT_WARN, this);
    lbl_detection_->setContentsMargins(20, 0, 20, 10);
    lbl_detection_->setAccessibleName(QStringLiteral("Detection rule"));
    paint_background(lbl_detection_, DARK_BG);
    // Hidden explicitly, or it would appear along with the window. A hidden widget takes no room
    // in the layout, so no gap is left under the buttons.
    lbl_detection_->hide();
    root->addWidget(lbl_detection_);
}

void DropoutApp::build_progress_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    progress_column_ = column;
    column->setContentsMargins(20, 12, 20, 6);
    column->setSpacing(0);

    progress_ = new QProgressBar(section);
    progress_->setObjectName(QString::fromLatin1(PROGRESS_STYLE));
    progress_->setOrientation(Qt::Horizontal);
    // The bar counts in whole percent, so callers have to round and keep to 0 to 100. Its own text
    // is off; the label below it says how far the scan is.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(14);
    progress_->setStyleSheet(progress_style_sheet());
    progress_->setAccessibleName(QStringLiteral("Scan progress"));
    column->addWidget(progress_);
    column->addSpacing(5);

    lbl_progress_ = make_label(QString(), arial(8), TEXT_DIM, section);
    lbl_progress_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(lbl_progress_);

    root->addWidget(section);
}

// The log pane must be added before the results pane: the stretch factors, the sizes and the log's
// width are all addressed by index, with the log at 0 and the results at 1.
void DropoutApp::build_panes(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* frame = new QVBoxLayout(section);
    panes_frame_ = frame;
    frame->setContentsMargins(20, 6, 20, 14);
    frame->setSpacing(0);

    // The callback runs on later resizes, not here, so fit_split finds split_ already set. The
    // window owns the splitter through the section, and thus outlives its use of this.
    auto* split = new PanesSplitter([this] { fit_split(); }, section);
    split_ = split;
    paint_background(split, BORDER);
    split->setHandleWidth(4);
    // Without this, dragging the handle far enough would fold a pane away to nothing, past the
    // log's minimum width.
    split->setChildrenCollapsible(false);
    split->setStyleSheet(split_style_sheet());

    // Log pane.
    QWidget* log_pane = make_section(PANEL_BG, split);
    log_pane->setMinimumWidth(LOG_MIN_WIDTH);
    auto* log_column = new QVBoxLayout(log_pane);
    log_column->setContentsMargins(0, 0, 0, 0);
    log_column->setSpacing(0);
    QWidget* log_strip = make_section(HEADER_BG, log_pane);
    auto* log_strip_row = new QHBoxLayout(log_strip);
    log_strip_row->setContentsMargins(10, 6, 10, 6);
    log_strip_row->addWidget(make_label(QStringLiteral("SCAN LOG"), arial(8), TEXT_DIM, log_strip));
    log_column->addWidget(log_strip);

    log_ = new LogView(log_pane);
    log_->setFont(courier_new(9));
    log_->setStyleSheet(log_style_sheet());
    log_->setAccessibleName(QStringLiteral("SCAN LOG"));
    log_column->addWidget(log_, 1);

    split->addWidget(log_pane);
    results_pane_ = new ResultsPane(*dialogs_, split);
    split->addWidget(results_pane_);
    // The status bar is built after this pane, so the pane is given a callback that looks up the
    // window's controls only when there is something to report.
    results_pane_->set_status_reporter([this](const QString& text) { show_status(text); });
    results_pane_->set_marks_store(review_marks_path());
    // Extra width goes to the results while the log keeps its own; fit_split then applies the
    // window's rule after each resize.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({LOG_WIDTH, 626});
    connect(split, &QSplitter::splitterMoved, this, [this] {
        // Only a move made outside fitting counts as the width the user chose; otherwise a width
        // forced by a small window would replace it. Should the splitter report no sizes,
        // LOG_WIDTH is used.
        if (!fitting_split_) log_width_ = split_->sizes().value(0, LOG_WIDTH);
    });

    frame->addWidget(split, 1);
    root->addWidget(section, 1);
}

void DropoutApp::build_status_bar(QVBoxLayout* root) {
    QWidget* bar = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(bar);
    status_row_ = row;
    row->setContentsMargins(20, 5, 20, 5);
    lbl_status_ = make_label(QString::fromUtf8(READY_STATUS), arial(8), TEXT_DIM, bar);
    lbl_status_->setAccessibleName(QStringLiteral("Status"));
    row->addWidget(lbl_status_, 1);
    status_timer_ = new QTimer(this);
    // Fires once for each start and then puts READY_STATUS back, so a message goes away by itself.
    // Starting the timer again while it runs begins the interval anew, which gives a newer message
    // its full time.
    status_timer_->setSingleShot(true);
    status_timer_->setInterval(STATUS_MESSAGE_MS);
    connect(status_timer_, &QTimer::timeout, this, [this] { lbl_status_->setText(QString::fromUtf8(READY_STATUS)); });
    row->addStretch(1);
    row->addWidget(make_label(QStringLiteral("v") + QString::fromUtf8(gapwarden::VERSION), arial(8), BORDER, bar));
    root->addWidget(bar);
}

// The caller places the button in a layout; parent owns it. primary picks the larger bold font and
// the matching style sheet, and command runs on this window at each click.
QPushButton* DropoutApp::make_button(QWidget* parent, const QString& text, void (DropoutApp::*command)(),
                                     bool primary) {
    auto* button = new QPushButton(parent);
    set_button_text(button, text);
    button->setFlat(true);
    button->setFont(primary ? arial(11, true) : arial(8));
    button->setStyleSheet(button_style_sheet(primary));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, command);
    // Enter on a focused button presses it, as Space does.
    button->installEventFilter(this);
    return button;
}

void DropoutApp::set_button_text(QPushButton* button, const QString& text) {
    button->setText(text);
    // Screen readers get the label without its triangle (U+25B6) and without the blanks left
    // around it: a triangle, a space and "Scan" are read as "Scan". It works on a copy, because
    // remove changes the string in place. Labels should be changed through here, or the spoken
    // name falls behind the shown one.
    button->setAccessibleName(QString(text).remove(QChar(0x25B6)).trimmed());
}

void DropoutApp::make_export_menu(QWidget* parent) {
    // The pane is built after the menu: it is asked for its rows when they are exported.
    ExportSources sources{*dialogs_,
                          [this](bool table_order) {
                              // True gives the rows in the order the table shows them, false in
                              // the order the scan found them.
                              return table_order ? results_pane_->records() : results_pane_->records_in_scan_order();
                          },
                          [this] { return !results_pane_->records().empty(); },
                          last_scan_,
                          [this] { return report_folder(); },
                          [this](const QString& folder) { remember_report_folder(folder); },
                          [this](const QString& text, LogTag tag) { log_write(text, tag); }};
    // The callbacks hold this window, which is also passed to the menu, and they use results_pane_
    // only when called. The menu must exist before export_csv or export_as can be used.
    export_menu_ = new ExportMenu(std::move(sources), this, parent);
    btn_export_menu_ = export_menu_->button();
}

// The button is a shortcut for one format and takes the same path as the others. The result of the
// lookup is dereferenced at once, so "--csv" has to stay among the formats export_format knows.
void DropoutApp::export_csv() { export_as(*export_format("--csv")); }

void DropoutApp::export_as(const ExportFormat& format) { export_menu_->export_as(format); }

}  // namespace gapwarden
