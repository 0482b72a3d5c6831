/*
 * Turns report numbers into SVG strings by plain arithmetic. Each chart first finds its largest
 * value, starting from 1 so that empty or all-zero data does not divide by zero, then scales its
 * bars to a fixed height or width. The daily chart also rounds that value up to a whole grid step;
 * the bar chart uses it as it is. Coordinates go through Number, and the bar chart's labels
 * through MarkupText.
 */
#include "host/web/svg_chart.h"

#include <algorithm>

namespace doorhost {
namespace {

constexpr const char* RequestColour = "#4a78c2";
constexpr const char* DownloadColour = "#d9822b";

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A round step for an axis that reaches `top`.
std::int64_t Step(std::int64_t top) {
    // Tries 1, 2, 5, 10, 20, 50 and so on until the whole-number quotient is at most 5. For 37 the
    // quotients are 37, 18, 7 and 3, so the step is 10; for 11 it is 2, as 11 / 2 counts as 5.
    std::int64_t step = 1;
    while (top / step > 5) {
        if (top / (step * 2) <= 5)
            return step * 2;
        if (top / (step * 5) <= 5)
            return step * 5;
        step *= 10;
    }
    return step;
}

}  // namespace

std::string MarkupText(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Each byte stands alone, so a letter of two UTF-8 bytes becomes two question
                // marks; tabs and line ends become one too.
                out += (u < 0x20 || u >= 0x7f) ? '?' : c;
        }
    }
    return out;
}

std::string DailyChart(const std::vector<ReportDay>& days, const std::string& id) {
    constexpr double Left = 40, Top = 24, Height = 160, Bottom = 40, Slot = 22;
    double width = Left + Slot * static_cast<double>(days.size()) + 10;
    std::int64_t top = 1;
    for (const ReportDay& d : days) top = std::max({top, d.requests, d.downloads});
    std::int64_t step = Step(top);
    // Rounded up so the highest grid line is at or above the tallest bar: 37 with step 10 gives
    // 40.
    top = (top + step - 1) / step * step;
    // SVG counts y downwards, so zero lies at 184 and the top value at 24; with a top of 40, a
    // value of 20 lies at 104.
    auto y = [&](std::int64_t v) {
        return Top + Height - Height * static_cast<double>(v) / static_cast<double>(top);
    };
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + id + "\" width=\"" +
                    Number(width) + "\" height=\"" + Number(Top + Height + Bottom) +
                    "\" role=\"img\" aria-label=\"Requests and downloads per day\">\n";
    s += "<title>Requests and downloads per day</title>\n";
    for (std::int64_t v = 0; v <= top; v += step) {
        s += "<line x1=\"" + Number(Left) + "\" x2=\"" + Number(width - 10) + "\" y1=\"" +
             Number(y(v)) + "\" y2=\"" + Number(y(v)) + "\" stroke=\"#ddd\"/>";
        s += "<text x=\"" + Number(Left - 4) + "\" y=\"" + Number(y(v) + 4) +
             "\" font-size=\"10\" text-anchor=\"end\">" + std::to_string(v) + "</text>\n";
    }
    for (std::size_t i = 0; i < days.size(); ++i) {
        const ReportDay& d = days[i];
        double x = Left + Slot * static_cast<double>(i) + 2;
        auto bar = [&](double at, std::int64_t v, const char* colour, const char* what) {
            s += "<rect class=\"" + std::string(what) + "\" x=\"" + Number(at) + "\" y=\"" +
                 Number(y(v)) + "\" width=\"8\" height=\"" + Number(Top + Height - y(v)) +
                 "\" fill=\"" + colour + "\"><title>" + d.date + ": " + std::to_string(v) + " " +
                 what + "</title></rect>";
        };
        // The two bars take 17 of the slot's 22 units, which leaves a gap before the next day.
        bar(x, d.requests, RequestColour, "requests");
        bar(x + 9, d.downloads, DownloadColour, "downloads");
        // Labels every fifth day counted back from the end, plus the last day: of 7 days, the
        // third and the seventh. substr(5) leaves month and day of a date written year first, and
        // throws if there are fewer than five characters.
        if (i % 5 == days.size() % 5 || i + 1 == days.size())
            s += "<text x=\"" + Number(x + 9) + "\" y=\"" + Number(Top + Height + 14) +
                 "\" font-size=\"10\" text-anchor=\"middle\">" + d.date.substr(5) + "</text>";
        s += "\n";
    }
    s += "<rect x=\"" + Number(Left) + "\" y=\"" + Number(Top + Height + 24) +
         "\" width=\"10\" height=\"10\" fill=\"" + RequestColour + "\"/><text x=\"" +
         Number(Left + 14) + "\" y=\"" + Number(Top + Height + 33) +
         "\" font-size=\"11\">request lines</text>";
    s += "<rect x=\"" + Number(Left + 110) + "\" y=\"" + Number(Top + Height + 24) +
         "\" width=\"10\" height=\"10\" fill=\"" + DownloadColour + "\"/><text x=\"" +
         Number(Left + 124) + "\" y=\"" + Number(Top + Height + 33) +
         "\" font-size=\"11\">files sent</text>\n";
    return s + "</svg>\n";
}

std::string BarChart(const std::vector<ChartBar>& bars, const std::string& id,
                     const std::string& title) {
    constexpr double Label = 200, Width = 360, Row = 20, Top = 8;
    std::int64_t top = 1;
    for (const ChartBar& b : bars) top = std::max(top, b.value);
    // An empty chart keeps the height of one row, 36 in all, for its (none).
    double height = Top * 2 + Row * static_cast<double>(std::max<std::size_t>(bars.size(), 1));
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + id + "\" width=\"" +
                    Number(Label + Width + 60) + "\" height=\"" + Number(height) +
                    "\" role=\"img\" aria-label=\"" + MarkupText(title) + "\">\n<title>" +
                    MarkupText(title) + "</title>\n";
    if (bars.empty())
        s += "<text x=\"0\" y=\"" + Number(Top + 14) + "\" font-size=\"12\">(none)</text>\n";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const ChartBar& b = bars[i];
        double y = Top + Row * static_cast<double>(i);
        // The largest value gets the full 360; the 60 units beyond hold its number.
        double w = Width * static_cast<double>(b.value) / static_cast<double>(top);
        // Shortened before it is escaped, so an entity is not cut in two; the limit counts raw
        // bytes. The bar's tooltip keeps the whole name.
        std::string label = b.label.size() > 30 ? b.label.substr(0, 29) + "..." : b.label;
        s += "<text x=\"" + Number(Label - 6) + "\" y=\"" + Number(y + 14) +
             "\" font-size=\"12\" text-anchor=\"end\">" + MarkupText(label) + "</text>";
        s += "<rect class=\"bar\" x=\"" + Number(Label) + "\" y=\"" + Number(y + 3) +
             "\" width=\"" + Number(w) + "\" height=\"14\" fill=\"" + RequestColour + "\"><title>" +
             MarkupText(b.label) + ": " + std::to_string(b.value) + "</title></rect>";
        s += "<text x=\"" + Number(Label + w + 4) + "\" y=\"" + Number(y + 14) +
             "\" font-size=\"11\">" + std::to_string(b.value) + "</text>\n";
    }
    return s + "</svg>\n";
}

}  // namespace doorhost
