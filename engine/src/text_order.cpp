#include "text_order.h"

#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quarnel::text_order {

namespace {

struct Line {
    double y = 0;  // of the run that opened it
    std::vector<const TextRun*> runs;
};

// The larger of a and the floor b; a NaN a gives the floor.
double at_least(double a, double floor)
{
    return a > floor ? a : floor;
}

// Larger y first (the top of the page), NaN last.
bool higher(double a, double b)
{
    return numeric::total_less(-a, -b);
}

std::string join_line(std::vector<const TextRun*>& runs, double wideGap)
{
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TextRun* a, const TextRun* b) { return numeric::total_less(a->x, b->x); });
    std::vector<std::string> pieces;
    std::string current;
    const TextRun* previous = nullptr;
    for (const TextRun* run : runs) {
        if (previous) {
            const double end =
                previous->x + (previous->width >= 0 ? previous->width
                                                    : static_cast<double>(previous->text.size()) * previous->font_size * 0.6);
            const double gap = run->x - end;
            if (gap > wideGap) {
                pieces.emplace_back(text::trim_end_white_space(current));
                current.clear();
            } else if (gap > 0.5) {
                current.push_back(' ');
            }
        }
        current += run->text;
        previous = run;
    }
    if (!current.empty())
        pieces.emplace_back(text::trim_end_white_space(current));

    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            joined += "    ";
        joined += pieces[i];
    }
    return joined;
}

}  // namespace

std::string order_text(const std::vector<TextRun>& runs)
{
    if (runs.empty())
        return {};

    double sizeSum = 0;
    for (const TextRun& run : runs)
        sizeSum += run.font_size;
    const double meanSize = sizeSum / static_cast<double>(runs.size());
    const double wideGap = 2 * at_least(meanSize, 4.0);
    const double paragraphGap = 1.5 * meanSize;

    // Lines by y, each key holding its line's index; the index is the order of making, so
    // the smallest index within a run's tolerance is the line made first. A NaN y never
    // lies within any tolerance and is left out of the index.
    std::vector<Line> lines;
    std::multimap<double, std::size_t, decltype(&numeric::total_less)> byY(&numeric::total_less);
    for (const TextRun& run : runs) {
        const double tolerance = at_least(0.5 * run.font_size, 1.0);
        std::size_t found = lines.size();
        if (!std::isnan(run.y)) {
            // The window is twice the tolerance wide on each side, so that rounding in
            // y ± tolerance cannot leave out a line the exact test below accepts.
            for (auto it = byY.lower_bound(run.y - 2 * tolerance);
                 it != byY.end() && numeric::total_less(it->first, run.y + 2 * tolerance); ++it) {
                if (std::abs(it->first - run.y) < tolerance)
                    found = std::min(found, it->second);
            }
        }
        if (found < lines.size()) {
            lines[found].runs.push_back(&run);
        } else {
            lines.push_back(Line{run.y, {&run}});
            if (!std::isnan(run.y))
                byY.emplace(run.y, lines.size() - 1);
        }
    }

    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return higher(a.y, b.y); });

    std::string out;
    bool written = false;
    double previousY = 0;
    for (Line& line : lines) {
        const std::string joined = join_line(line.runs, wideGap);
        bool blank = true;
        for (std::size_t pos = 0; pos < joined.size();) {
            const std::size_t n = text::white_space_length_at(joined, pos);
            if (!n) {
                blank = false;
                break;
            }
            pos += n;
        }
        if (blank)
            continue;
        if (written)
            out += previousY - line.y <= paragraphGap ? "\n" : "\n\n";
        out += joined;
        previousY = line.y;
        written = true;
    }
    return out;
}

}  // namespace quarnel::text_order
