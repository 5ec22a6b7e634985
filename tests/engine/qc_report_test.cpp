// The QC report and the sound report CSV of a generated card: the HTML parsed
// as XML, every finding in it once with its timecode, hostile names kept as
// text, the lanes where the findings lie, the page rendered by headless
// Chromium to PNG and to PDF on A4 and Letter; the CSV's rows; both written
// by the command.

#include "analysis/report/qc_report.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <expat.h>

#include <gtest/gtest.h>

#include "analysis/measure/detection.h"
#include "analysis/report/sound_report.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "command_run.h"
#include "sound_card.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The page as a tree of elements, read by expat: it must parse as XML.

struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // A parent owns its children through unique_ptr, so a raw pointer to a node stays valid while
    // the vector around it grows, and as long as the root of the tree lives.
    std::vector<std::unique_ptr<Node>> children;
    std::string own_text;  // character data directly inside, in order
    std::string all_text;  // of the whole subtree, filled after the parse

    // Gives an empty string for a missing attribute, the same as for one that is present but
    // empty.
    std::string attribute(const std::string& key) const {
        for (const auto& [k, v] : attributes)
            if (k == key) return v;
        return {};
    }
    // Matches a whole word of the class list: both sides are padded with spaces, so "mark" is
    // found in "mark clipping" but not in "marker". An element without a class gives two spaces
    // and matches no name.
    bool has_class(const std::string& cls) const {
        const std::string classes = " " + attribute("class") + " ";
        return classes.find(" " + cls + " ") != std::string::npos;
    }
};

// After an error the root can be null or a tree cut off where parsing stopped, so the tests assert
// that error is empty before they follow root.
struct Parsed {
    std::unique_ptr<Node> root;
    std::string error;  // empty when the text parsed
};

// Works from the leaves up: a child's all_text has to be complete before its parent appends it. A
// node's own text goes in front of that of its children, so mixed content is not in document
// order: "a<b>x</b>c" gives "acx".
void fill_text(Node& node) {
    node.all_text = node.own_text;
    for (auto& child : node.children) {
        fill_text(*child);
        node.all_text += child->all_text;
    }
}

// Builds the tree from expat's callbacks, which keep a stack of the open elements: a start tag
// pushes, an end tag pops, and text goes to the top of the stack.
Parsed parse_xml(const std::string& text) {
    // What the callbacks share. The pointers in open own nothing; the nodes belong to root or to
    // their parents.
    struct State {
        std::unique_ptr<Node> root;
        std::vector<Node*> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    // The handlers are C function pointers, so these lambdas cannot capture; they reach the state
    // through the user data pointer set above.
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            auto node = std::make_unique<Node>();
            node->name = name;
            // Expat passes names and values alternately in one array that ends with a null, hence
            // the step of two.
            for (int i = 0; attributes[i]; i += 2) node->attributes.emplace_back(attributes[i], attributes[i + 1]);
            // Taken before the unique_ptr is moved from. The move hands over ownership and leaves
            // the node at its address.
            Node* raw = node.get();
            if (s.open.empty())
                s.root = std::move(node);
            else
                s.open.back()->children.push_back(std::move(node));
            s.open.push_back(raw);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    // Expat may deliver one run of text in several pieces, for instance around an entity such as
    // &amp;, so each piece is appended. The characters are not null-terminated, so the length has
    // to be used.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
        auto& s = *static_cast<State*>(data);
        if (!s.open.empty()) s.open.back()->own_text.append(chars, static_cast<std::size_t>(length));
    });
    Parsed parsed;
    // The whole text goes in as one final buffer. XML_TRUE makes expat report a document that ends
    // with elements still open as an error instead of waiting for more.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR)
        parsed.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser));
    // The message and the line number come from the parser, so it can be freed only after they
    // have been read.
    XML_ParserFree(parser);
    parsed.root = std::move(state.root);
    if (parsed.root) fill_text(*parsed.root);
    return parsed;
}

// Visits a node before its children, so matches come out in document order; the tests that compare
// rows with an expected list depend on that. A match does not end the descent, so matches nested
// in it are collected as well.
void collect(const Node& node, const std::function<bool(const Node&)>& wanted, std::vector<const Node*>& out) {
    if (wanted(node)) out.push_back(&node);
    for (const auto& child : node.children) collect(*child, wanted, out);
}

// The pointers lead into the tree, so the Parsed that holds it has to outlive the result.
std::vector<const Node*> find_all(const Node& root, const std::function<bool(const Node&)>& wanted) {
    std::vector<const Node*> out;
    collect(root, wanted, out);
    return out;
}

std::vector<const Node*> by_class(const Node& root, const std::string& name, const std::string& cls) {
    return find_all(root, [&](const Node& n) { return n.name == name && n.has_class(cls); });
}

std::vector<const Node*> by_name(const Node& root, const std::string& name) {
    return find_all(root, [&](const Node& n) { return n.name == name; });
}

// The texts of a row's cells.
std::vector<std::string> cells(const Node& row) {
    // Looks at direct children only, but takes the text of their whole subtree, so a take number
    // wrapped in a span still reads as "3".
    std::vector<std::string> texts;
    for (const auto& child : row.children)
        if (child->name == "td" || child->name == "th") texts.push_back(child->all_text);
    return texts;
}

// ---------------------------------------------------------------------------
// The card, scanned once for the suite.

class CardReports : public testing::Test {
protected:
    // Scanning the card is the costly part, so it happens once. An assertion that fails here
    // leaves files_ and html_ null, which the deletes in the teardown accept.
    static void SetUpTestSuite() {
        card_ = new TempDir;
        write_sound_card(card_->path() / "card");
        CollectingSink sink;
        ASSERT_TRUE(run_scan(card_->path() / "card", FrameRate(25.0), sink).has_value());
        files_ = new std::vector<ScannedFile>(std::move(sink.files));
        // Default settings and the title "card" matter beyond this fixture: the command's output
        // is later compared with this text byte for byte.
        html_ = new std::string(qc_report_html(*files_, DetectionSettings{}, "card"));
    }
    static void TearDownTestSuite() {
        delete html_;
        delete files_;
        delete card_;
    }

    // Counts the records in analysis.dropouts alone. The clipped stretch is kept in
    // analysis.faults, which is why this gives 4 where findings_of gives 5 over the card.
    static std::size_t dropouts() {
        std::size_t n = 0;
        for (const ScannedFile& file : *files_) n += file.analysis.dropouts.size();
        return n;
    }

    // Shared by all tests of the suite, so a test that changes a file works on its own copy of the
    // vector.
    static TempDir* card_;
    static std::vector<ScannedFile>* files_;
    static std::string* html_;
};

TempDir* CardReports::card_ = nullptr;
std::vector<ScannedFile>* CardReports::files_ = nullptr;
std::string* CardReports::html_ = nullptr;

TEST_F(CardReports, ParsesAsXmlWithEveryFindingOnceWithItsTimecodes) {
    const Parsed page = parse_xml(*html_);
    ASSERT_TRUE(page.error.empty()) << page.error;
    ASSERT_EQ(page.root->name, "html");
    // Four dropouts and a clipped stretch.
    std::size_t findings = 0;
    // findings_of covers dropouts and faults together: 4 dropouts and 1 clipped stretch make the 5
    // asserted below.
    for (const ScannedFile& file : *files_) findings += findings_of(file).size();
    ASSERT_EQ(dropouts(), 4u);
    ASSERT_EQ(findings, 5u);
    // Each finding is drawn twice, as a row of the table and as a mark on a lane. Equal totals
    // here, together with exactly one match per finding in the loop, rule out missing, doubled and
    // surplus entries.
    const std::vector<const Node*> rows = by_class(*page.root, "tr", "finding");
    const std::vector<const Node*> marks = by_class(*page.root, "g", "mark");
    EXPECT_EQ(rows.size(), findings);
    EXPECT_EQ(marks.size(), findings);
    EXPECT_EQ(by_class(*page.root, "g", "clipping").size(), 1u);
    for (const ScannedFile& file : *files_) {
        for (const DropoutRecord* finding : findings_of(file)) {
            const DropoutRecord& record = *finding;
            // Names the finding in the output of a failed check, which would otherwise not tell
            // which pass of the loop it came from.
            SCOPED_TRACE(record.file + " " + record.start_tc());
            const auto row_of_it = [&](const Node* row) {
                const std::vector<std::string> c = cells(*row);
                // The size is tested first, so the indexes up to 8 are valid for whatever row
                // comes in. The first three cells and the last one are not compared.
                return c.size() == 10 && c[3] == record.file && c[4] == record.channel() && c[5] == record.track_name &&
                       c[6] == finding_kind_label(record.kind) && c[7] == record.start_tc() && c[8] == record.end_tc();
            };
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(), row_of_it), 1);
            const auto mark_of_it = [&](const Node* mark) {
                // Searched for as a part of the text, since a mark's text may hold more than this
                // phrase. Track, kind and start together tell the findings of this card apart.
                return mark->all_text.find(record.track_name + ": " + finding_kind_label(record.kind) + " " +
                                           record.start_tc()) != std::string::npos;
            };
            EXPECT_EQ(std::count_if(marks.begin(), marks.end(), mark_of_it), 1);
        }
    }
    // Nothing that needs a network or a script to be read.
    EXPECT_TRUE(by_name(*page.root, "script").empty());
    EXPECT_TRUE(by_name(*page.root, "link").empty());
    EXPECT_EQ(html_->find("http://", 0), html_->find("http://www.w3.org/2000/svg"));
    EXPECT_EQ(html_->find("https://"), std::string::npos);
}

TEST_F(CardReports, HeaderTakesInRecordingOrderAndFilesNotCheckedFirst) {
    const Parsed page = parse_xml(*html_);
    ASSERT_TRUE(page.error.empty()) << page.error;
    // Header rows are compared as a whole list, so an added, missing or reordered row fails as
    // much as a wrong value.
    std::vector<std::vector<std::string>> header;
    for (const Node* table : by_class(*page.root, "table", "facts"))
        for (const Node* row : by_name(*table, "tr")) header.push_back(cells(*row));
    // The totals agree with the rows of takes further down: 1 clean + 3 with findings + 1 not
    // checked = 5 files, and 2 + 2 + 1 = 5 findings.
    const std::vector<std::vector<std::string>> expected_header = {
        {"Project", CARD_PROJECT},
        {"Roll", CARD_ROLL},
        {"Date", CARD_DATE},
        {"Recorder", CARD_RECORDER},
        {"Frame rate", "25.0"},
        {"Detection", describe_detection(DetectionSettings{})},
        {"Totals", "5 files in 5 takes: 1 clean, 3 with findings (5 findings), 1 not checked"},
    };
    EXPECT_EQ(header, expected_header);

    // Files not checked come before the takes, with their reasons.
    const std::size_t not_checked = html_->find("<section class=\"not-checked\">");
    // The position has to be a real one before it is compared with that of the takes section.
    ASSERT_NE(not_checked, std::string::npos);
    EXPECT_LT(not_checked, html_->find("<section class=\"takes\">"));
    const std::vector<const Node*> unchecked = by_class(*page.root, "tr", "unchecked");
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(cells(*unchecked[0]),
              (std::vector<std::string>{CARD_BROKEN_FILE, "Could not read file: not a WAV file"}));

    // #, scene, take, start, length, files, note, state.
    std::vector<std::vector<std::string>> takes;
    for (const Node* row : by_class(*page.root, "tr", "take")) takes.push_back(cells(*row));
    // In take 3 the note and the disagreement run together because all_text puts nothing between
    // pieces of text. The unreadable file has no scene, take, start or length to show, yet it
    // still gets a row, at the end.
    const std::vector<std::vector<std::string>> expected_takes = {
        {"1", "12", "3", "10:00:00:00", "8.0 s", "A012T03.WAV", "good for sound", "2 findings"},
        {"2", "12", "4", "10:02:10:00", "6.0 s", "A012T04.WAV", "", "clean"},
        {"3", "13", "1", "10:05:00:00", "6.0 s", "A013T01.WAV", "plane overheadbext differs: scene: iXML 13, bext 13A",
         "2 findings"},
        {"4", "<i>14</i>", "1", "10:09:00:00", "4.0 s", "A014T01 <b>&\"'.WAV",
         "</td><img src=x onerror=alert(1)> [FALSE_START]", "1 finding"},
        {"5", "", "", "", "", CARD_BROKEN_FILE, "", "not checked"},
    };
    EXPECT_EQ(takes, expected_takes);
    // Only the circled take is ringed: in its row and in its findings' rows.
    const std::vector<const Node*> circled = by_class(*page.root, "span", "circled");
    // One ring in the row of the take and one in each of its two findings' rows: 1 + 2 = 3.
    ASSERT_EQ(circled.size(), 3u);
    for (const Node* mark : circled) EXPECT_EQ(mark->all_text, "3");
}

TEST_F(CardReports, FalseAlarmsAreLeftOut) {
    // A copy, since the review marks set below would otherwise reach the other tests through
    // files_.
    std::vector<ScannedFile> files = *files_;
    files[0].analysis.dropouts[0].review = ReviewMark::false_alarm;  // Lav Anna in scene 12 take 3
    files[2].analysis.dropouts[0].review = ReviewMark::false_alarm;  // the one of scene 13 take 1
    // A finding marked as reviewed still counts; only the false alarms drop out. So the first file
    // goes from 2 findings to 1, not to 0.
    files[0].analysis.dropouts[1].review = ReviewMark::reviewed;
    const Parsed page = parse_xml(qc_report_html(files, DetectionSettings{}, "card"));
    ASSERT_TRUE(page.error.empty()) << page.error;
    // Left: two dropouts and the clipped stretch of scene 13 take 1.
    EXPECT_EQ(by_class(*page.root, "tr", "finding").size(), 3u);
    EXPECT_EQ(by_class(*page.root, "g", "mark").size(), 3u);
    // Each of the three files with findings keeps one, so none of them loses its figure.
    EXPECT_EQ(by_name(*page.root, "figure").size(), 3u);
    std::vector<std::string> states;
    for (const Node* row : by_class(*page.root, "tr", "take")) states.push_back(cells(*row).back());
    EXPECT_EQ(states, (std::vector<std::string>{"1 finding", "clean", "1 finding", "1 finding", "not checked"}));
    EXPECT_EQ(qc_text(files[0]), "1 finding");
    EXPECT_EQ(qc_text(files[2]), "1 finding");
    // The last finding left in this file is the clipped one, in faults. With it marked too, the
    // file reads as clean: qc_text follows the marks as they stand at the call.
    files[2].analysis.faults[0].review = ReviewMark::false_alarm;
    EXPECT_EQ(qc_text(files[2]), "clean");
}

TEST_F(CardReports, HostileNamesCannotAddMarkup) {
    // Control characters too: they would not even parse as XML.
    std::vector<ScannedFile> files = *files_;
    // The bytes 0x1b and 0x07 are expected in the page as visible text, each written as the four
    // characters \x1b and \x07. XML 1.0 does not allow them even as character references.
    files.back().rel = "evil\x1b]0;title\x07<svg onload=alert(1)>.WAV";
    const std::string html = qc_report_html(files, DetectionSettings{}, "<title>card</title>");
    const Parsed page = parse_xml(html);
    ASSERT_TRUE(page.error.empty()) << page.error;
    // The elements the report itself may use; a new one in the report has to be added here.
    // script, img, i and b are absent, so those hostile texts fail the test if they become
    // elements. svg and title have to be allowed, so for these the attribute check and the search
    // for the literal texts do the work.
    const std::vector<std::string> allowed = {
        "html", "head",   "meta", "title", "style", "body",  "header", "h1",       "h2",  "h3",
        "span", "table",  "tr",   "th",    "td",    "thead", "tbody",  "colgroup", "col", "section",
        "br",   "figure", "svg",  "line",  "text",  "rect",  "g",      "footer",   "p"};
    std::vector<std::string> names;
    for (const Node* node : find_all(*page.root, [](const Node&) { return true; })) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), node->name), allowed.end()) << node->name;
        // rfind with position 0 tests for a prefix. HTML event handler attributes begin with "on",
        // as onload and onerror do.
        for (const auto& [key, value] : node->attributes) EXPECT_NE(key.rfind("on", 0), 0u) << key;
    }
    // Each hostile text is there, as text.
    for (const std::string text :
         {"<i>14</i>", "<script>alert(1)</script>", "</td><img src=x onerror=alert(1)>", "A014T01 <b>&\"'.WAV",
          "evil\\x1b]0;title\\x07<svg onload=alert(1)>.WAV", "QC report \u2014 <title>card</title>"})
        EXPECT_NE(page.root->all_text.find(text), std::string::npos) << text;
}

TEST_F(CardReports, EachTakeWithFindingsHasALanePerTrackWithTheFindingWhereItLies) {
    const Parsed page = parse_xml(*html_);
    ASSERT_TRUE(page.error.empty()) << page.error;
    const std::vector<const Node*> figures = by_name(*page.root, "figure");
    // An assertion that stops the test, because headings is indexed by the figure number in the
    // loop below.
    ASSERT_EQ(figures.size(), 3u);  // the clean take has none
    const std::vector<std::string> headings = {"Scene 12 \u00b7 Take 3 (circled) \u2014 A012T03.WAV",
                                               "Scene 13 \u00b7 Take 1 \u2014 A013T01.WAV",
                                               "Scene <i>14</i> \u00b7 Take 1 \u2014 A014T01 <b>&\"'.WAV"};
    for (std::size_t i = 0; i < figures.size(); ++i) {
        SCOPED_TRACE(headings[i]);
        ASSERT_EQ(by_name(*figures[i], "h3").size(), 1u);
        EXPECT_EQ(by_name(*figures[i], "h3")[0]->all_text, headings[i]);
        // A lane (a label with the track's full name in its title) per track.
        std::vector<std::string> labels;
        // A lane's label is told from other text in the drawing by its child element, whose text
        // is the full name. Text elements without a child are passed over.
        for (const Node* svg : by_name(*figures[i], "svg"))
            for (const auto& child : svg->children)
                if (child->name == "text" && !child->children.empty()) labels.push_back(child->children[0]->all_text);
        // Figures skip the clean take, which is index 1 on the card: figure 0 shows take 0, figure
        // 1 take 2 and figure 2 take 3.
        const CardTake& take = card_takes()[i == 0 ? 0 : i + 1];
        ASSERT_EQ(labels.size(), take.tracks.size());
        // Checks one lane of each sort: the first track carries the "(mix)" suffix, the third does
        // not. Channel numbers start at 1 and the indexes at 0.
        EXPECT_EQ(labels[0], "Ch 1  " + take.tracks[0] + "  (mix)");
        EXPECT_EQ(labels[2], "Ch 3  " + take.tracks[2]);
    }
    // The first take runs 8 s along 758 units from x = 230: its dropout at
    // 2.0 s starts a quarter of the way, 0.6 s long; the one at 5.0 s for 1.2 s.
    const std::vector<const Node*> marks = by_class(*figures[0], "g", "mark");
    ASSERT_EQ(marks.size(), 2u);
    // Reads the first rect directly inside the mark. Without one it gives -1 for both values,
    // which fails the comparisons below instead of reading something that is not there.
    const auto bar = [](const Node* mark) {
        for (const auto& child : mark->children)
            if (child->name == "rect")
                return std::make_pair(std::stod(child->attribute("x")), std::stod(child->attribute("width")));
        return std::make_pair(-1.0, -1.0);
    };
    // Written to a tenth of a unit.
    EXPECT_NEAR(bar(marks[0]).first, 230 + 758 * 2.0 / 8, 0.051);
    // 758 * 0.6 / 8 = 56.85, which lies halfway between two tenths. Rounding can move it by 0.05,
    // and the extra 0.001 in the tolerance absorbs floating-point error.
    EXPECT_NEAR(bar(marks[0]).second, 758 * 0.6 / 8, 0.051);
    // 230 + 758 * 5 / 8 = 703.75, so either 703.7 or 703.8 is accepted.
    EXPECT_NEAR(bar(marks[1]).first, 230 + 758 * 5.0 / 8, 0.051);
    // 758 * 1.2 / 8 = 113.7, twice the width of the first bar, as 1.2 s is twice 0.6 s.
    EXPECT_NEAR(bar(marks[1]).second, 758 * 1.2 / 8, 0.051);
}

// ---------------------------------------------------------------------------
// In a real browser

bool have_chromium() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// Chromium's own flags: headless, a profile of its own in profile (another
// Chromium using the same one would take the page over and print nothing),
// none of its own connections (updates, sync, first-run pages: on a machine
// without a network they only slow it down), and without its sandbox only
// where it refuses to start with one (as root).
std::vector<std::string> chromium_flags(const fs::path& profile) {
    // --no-pdf-header-footer keeps the browser's own lines, such as the date and the page number,
    // out of the page margins.
    std::vector<std::string> flags = {"--headless",
                                      "--disable-gpu",
                                      "--no-pdf-header-footer",
                                      "--no-first-run",
                                      "--disable-quic",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) flags.push_back("--no-sandbox");
    return flags;
}

std::size_t pdf_pages(const std::string& pdf) {
    // Counts page objects and not the nodes of the page tree: the lookahead rejects "/Type
    // /Pages". It searches the raw bytes, so it sees only dictionaries that are written
    // uncompressed.
    const std::regex page(R"(/Type\s*/Page(?![a-zA-Z]))");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

TEST_F(CardReports, RendersInHeadlessChromiumToPngAndToTwoPagesOnA4AndLetter) {
    if (!have_chromium()) GTEST_SKIP() << "chromium is not installed";
    TempDir out;
    // The box is compared as text, so it has to be spelled as Chromium writes it. Letter is 8.5 by
    // 11 inches at 72 points each: 612 by 792.
    struct Paper {
        const char* name;
        const char* media_box;  // in points
    };
    for (const Paper paper :
         {Paper{"A4", "/MediaBox [0 0 594.95996 841.91998]"}, Paper{"Letter", "/MediaBox [0 0 612 792]"}}) {
        SCOPED_TRACE(paper.name);
        // The printer's paper, as a print dialog would choose it.
        std::string page = *html_;
        // Put in at the end of the head, after any style already there, so that this page size
        // wins over an earlier @page rule of equal weight.
        page.insert(page.find("</head>"), std::string("<style>@page { size: ") + paper.name + "; }</style>");
        const fs::path html = out.path() / (std::string(paper.name) + ".html");
        const fs::path pdf = out.path() / (std::string(paper.name) + ".pdf");
        write_text(html, page);
        // The runs can share one profile because they follow each other: run_command returns a
        // run's exit status before the next one starts.
        std::vector<std::string> args = chromium_flags(out.path() / "profile");
        args.push_back("--print-to-pdf=" + pdf.string());
        args.push_back(html.string());
        const CommandOutcome printed = run_command("chromium", args);
        ASSERT_EQ(printed.status, 0) << printed.err;
        const std::string bytes = read_all(pdf);
        // A prefix test: the file has to begin with the PDF signature, so an error page or an
        // empty file is caught before the pages are counted.
        ASSERT_EQ(bytes.rfind("%PDF-", 0), 0u);
        // The header, the files not checked and the takes on the first page;
        // the lanes and the findings on the second.
        EXPECT_EQ(pdf_pages(bytes), 2u);
        EXPECT_NE(bytes.find(paper.media_box), std::string::npos);
    }
    // The screenshot takes the page just as generated, without the paper rule added for printing.
    const fs::path html = out.path() / "report.html";
    const fs::path png = out.path() / "report.png";
    write_text(html, *html_);
    std::vector<std::string> args = chromium_flags(out.path() / "profile");
    args.push_back("--screenshot=" + png.string());
    args.push_back("--window-size=900,1600");
    args.push_back(html.string());
    const CommandOutcome shot = run_command("chromium", args);
    ASSERT_EQ(shot.status, 0) << shot.err;
    const std::string image = read_all(png);
    // A PNG starts with an 8-byte signature, then a 4-byte length and a 4-byte type, so width is
    // at byte 16 and height at byte 20. Reading the height touches bytes 20 to 23, which needs 24
    // bytes in all.
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The width and height from the header chunk: the window's size.
    const auto be32_at = [&](std::size_t at) {
        // PNG stores numbers with the high byte first. The step through unsigned char matters
        // where char is signed: 900 is stored as 00 00 03 84, and 0x84 would otherwise widen to a
        // negative number and spoil the upper bits.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(image[at + 3]));
    };
    EXPECT_EQ(be32_at(16), 900u);
    EXPECT_EQ(be32_at(20), 1600u);
}

// ---------------------------------------------------------------------------
// The sound report CSV

TEST_F(CardReports, SoundReportCsvRowPerFileInRecordingOrder) {
    const std::string csv = sound_report_csv_text(*files_);
    std::vector<std::string> lines;
    // Cuts the text at each CRLF and keeps the rows without it. The assertion also protects the
    // loop: npos + 2 wraps round to 1, and start would jump back to the beginning.
    for (std::size_t start = 0; start < csv.size();) {
        const std::size_t end = csv.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "every row ends in CRLF";
        lines.push_back(csv.substr(start, end - start));
        start = end + 2;
    }
    // A field is quoted when it holds a comma or a quote, and a quote inside is doubled; markup
    // characters stay as they are. The take type and the disagreements have columns of their own
    // here, while the page shows them with the note. The unreadable file keeps its empty columns,
    // so "not checked" still lands under qc.
    const std::vector<std::string> expected = {
        "file,project,tape,scene,take,circled,take_type,note,recorder,date,start_tc,fps,duration_sec,sample_rate,"
        "bit_depth,sample_format,channels,track_names,family_uid,qc,disagreements",
        "A012T03.WAV,Night Shoot,R007,12,3,true,,good for sound,GW-8 Recorder,2024-05-17,10:00:00:00,25.0,8.0,48000,"
        "16,PCM,6,MixL; MixR; Boom; Lav Anna; Lav Ben; Plant,,2 findings,",
        "A012T04.WAV,Night Shoot,R007,12,4,false,,,GW-8 Recorder,2024-05-17,10:02:10:00,25.0,6.0,48000,16,PCM,6,"
        "MixL; MixR; Boom; Lav Anna; Lav Ben; Plant,,clean,",
        "A013T01.WAV,Night Shoot,R007,13,1,false,,plane overhead,GW-8 Recorder,2024-05-17,10:05:00:00,25.0,6.0,48000,"
        "16,PCM,6,MixL; MixR; Boom; Lav Anna; Lav Ben; Plant,,2 findings,\"scene: iXML 13, bext 13A\"",
        "\"A014T01 <b>&\"\"'.WAV\",Night Shoot,R007,<i>14</i>,1,false,FALSE_START,</td><img src=x onerror=alert(1)>,"
        "GW-8 Recorder,2024-05-17,10:09:00:00,25.0,4.0,48000,16,PCM,4,MixL; MixR; <script>alert(1)</script>; Lav & Co,"
        ",1 finding,",
        "broken.WAV,,,,,,,,,,,,,,,,,,,not checked,",
    };
    EXPECT_EQ(lines, expected);
}

TEST(SoundReportTakes, FilesOfOneTakeTogetherAndTheirState) {
    // A take of three files (one not checked) and two recordings on their
    // own, the second earlier in the day than the first.
    const auto file = [](std::string rel, std::string take, double start, FileVerdict verdict) {
        // Builds just enough of a scanned file to lead to the wanted verdict, without any audio on
        // disk.
        ScannedFile f;
        f.rel = std::move(rel);
        f.take = std::move(take);
        // Returns before a format is set, so the start passed for such a file is not used at all.
        if (verdict == FileVerdict::not_checked) {
            f.analysis.notes.push_back("Could not read file: x");
            return f;
        }
        RecordingFormat format;
        format.sample_rate = 48000;
        // A file without inputs gets 2 channels and an input count of 0; the others get 3 channels
        // and 1 input.
        format.channels = verdict == FileVerdict::no_inputs ? 2 : 3;
        // 48000 frames at 48000 Hz: every checked file lasts exactly 1 s.
        format.frames = 48000;
        // The start is stored as a count of samples: 1999.5 s becomes 95976000. The starts used
        // here give whole numbers, so the cast loses nothing.
        format.time_reference = static_cast<std::uint64_t>(start * 48000);
        format.facts.has_time_reference = true;
        f.analysis.format = format;
        f.analysis.inputs = verdict == FileVerdict::no_inputs ? 0 : 1;
        // Two default records are enough, because only their number is looked at here.
        if (verdict == FileVerdict::dropouts) f.analysis.dropouts.resize(2);
        return f;
    };
    // The order differs from the order of the start times on purpose of the checks below: by time
    // it is b.wav, the take "t", then a.wav.
    const std::vector<ScannedFile> files = {
        file("a.wav", "", 3000.0, FileVerdict::dropouts),    file("t_1.wav", "t", 2000.0, FileVerdict::clean),
        file("b.wav", "", 1000.0, FileVerdict::no_inputs),   file("t_2.wav", "t", 2000.5, FileVerdict::not_checked),
        file("t_3.wav", "t", 1999.5, FileVerdict::dropouts),
    };
    // The takes hold pointers into files, so the vector has to stay alive and unchanged while they
    // are used; the checks compare those addresses.
    const std::vector<ReportTake> takes = report_takes(files);
    ASSERT_EQ(takes.size(), 3u);
    // a.wav and b.wav both have an empty take name, and still each stands as a take of its own.
    EXPECT_EQ(takes[0].files, (std::vector<const ScannedFile*>{&files[2]}));
    EXPECT_EQ(takes[0].state, TakeState::no_inputs);
    // Inside a take the files keep the order they were given in, although t_3.wav starts earlier
    // than t_1.wav.
    EXPECT_EQ(takes[1].files, (std::vector<const ScannedFile*>{&files[1], &files[3], &files[4]}));
    // One file that was not checked decides the state of the take, even though another file in it
    // has 2 findings; these are still counted.
    EXPECT_EQ(takes[1].state, TakeState::not_checked);
    EXPECT_EQ(takes[1].findings, 2u);
    // The earliest start, from t_3.wav. The end is the latest one, t_1.wav's 2000.0 + 1 s =
    // 2001.0. t_2.wav adds nothing, as it has no format.
    EXPECT_EQ(takes[1].start_time, 1999.5);
    EXPECT_EQ(takes[1].end_time, 2001.0);
    // The lead is the first file as given, not the one that starts first.
    EXPECT_EQ(takes[1].lead, &files[1]);
    EXPECT_EQ(takes[2].files, (std::vector<const ScannedFile*>{&files[0]}));
    EXPECT_EQ(takes[2].state, TakeState::findings);
    EXPECT_EQ(qc_text(files[0]), "2 findings");
    EXPECT_EQ(qc_text(files[2]), "no inputs");
    EXPECT_EQ(qc_text(files[3]), "not checked");
}

// ---------------------------------------------------------------------------
// From the command

#ifdef GAPWARDEN_SCAN_COMMAND

TEST_F(CardReports, TheCommandWritesBothReportsToFilesAndToStandardOutput) {
    TempDir out;
    const fs::path html = out.path() / "qc.html";
    const fs::path csv = out.path() / "sound.csv";
    const std::string folder = (card_->path() / "card").string();
    // Both reports come from a single run, each with its own target file.
    const CommandOutcome o = run_command(GAPWARDEN_SCAN_COMMAND,
                                         {"-q", "--report", html.string(), "--sound-report-csv", csv.string(), folder});
    EXPECT_EQ(o.status, 3) << o.err;  // a file not checked
    // Equality to the byte means that the report may not hold anything that changes between runs,
    // such as the time it was made.
    EXPECT_EQ(read_all(html), *html_);
    EXPECT_EQ(read_all(csv), sound_report_csv_text(*files_));

    // "-" as the target stands for standard output, which then has to carry the report and nothing
    // else.
    const CommandOutcome to_stdout = run_command(GAPWARDEN_SCAN_COMMAND, {"-q", "--report", "-", folder});
    EXPECT_EQ(to_stdout.out, *html_);
    const CommandOutcome csv_out = run_command(GAPWARDEN_SCAN_COMMAND, {"-q", "--sound-report-csv", "-", folder});
    EXPECT_EQ(csv_out.out, sound_report_csv_text(*files_));

    // Refused before the scan: a recording as the target, two reports on
    // standard output.
    const fs::path recording = card_->path() / "card" / "A012T04.WAV";
    // Read before the refused run and compared after it, to show that the recording was left as it
    // was.
    const std::string before = read_all(recording);
    const CommandOutcome refused = run_command(GAPWARDEN_SCAN_COMMAND, {"--report", recording.string(), folder});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Export failed"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Found"), std::string::npos) << "nothing was scanned";
    EXPECT_EQ(read_all(recording), before);
    // --json also writes to standard output, so together with a report on "-" the two would mix.
    const CommandOutcome both = run_command(GAPWARDEN_SCAN_COMMAND, {"--report", "-", "--json", folder});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("both write to standard output"), std::string::npos) << both.err;
}

#endif

}  // namespace
}  // namespace gapwarden
