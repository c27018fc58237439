#include "ImportDepth.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <pthread.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "ObjectIndex.h"
#include "PageTree.h"
#include "PdfValue.h"

namespace {

// The objects a value names, but through /Parent, which the import passes over.
void namedBy(const PdfValue& value, std::vector<int>& named)
{
    std::vector<const PdfValue*> values{&value};
    while (!values.empty()) {
        const PdfValue* item = values.back();
        values.pop_back();
        if (item->isReference()) {
            named.push_back(item->objectNumber());
            continue;
        }
        const std::vector<PdfValue>& items = item->items();
        if (item->isDictionary()) {
            for (size_t k = 0; k + 1 < items.size(); k += 2)
                if (items[k].text() != "Parent")
                    values.push_back(&items[k + 1]);
        } else {
            for (const PdfValue& child : items)
                values.push_back(&child);
        }
    }
}

bool pageOrNode(const PdfValue& object)
{
    const PdfValue type = object.get("Type").parsed();
    return type.isName("Page") || type.isName("Pages");
}

// Objects longer than this are not parsed but scanned for what reads as "n g R": every
// name counted, /Parent's and what only looks like one in a string or a stream's data
// too, which can only make the chains found longer. A long string or a large array costs
// no memory that way.
constexpr size_t kParsedText = size_t(64) << 10;

// The numbers text names as "n g R".
void scannedNames(std::string_view text, std::vector<int>& named)
{
    for (size_t at = text.find('R'); at != std::string_view::npos; at = text.find('R', at + 1)) {
        if (at + 1 < text.size() && !PdfValue::isSpace(text[at + 1]) && !PdfValue::isDelimiter(text[at + 1]))
            continue;
        size_t k = at;
        const auto blanks = [&] {
            const size_t before = k;
            while (k > 0 && PdfValue::isSpace(text[k - 1]))
                --k;
            return k < before;
        };
        const auto digits = [&](std::int64_t* value) {
            const size_t end = k;
            while (k > 0 && PdfValue::isDigit(text[k - 1]) && end - k < 9)
                --k;
            if (k == end || (k > 0 && (PdfValue::isDigit(text[k - 1]) || text[k - 1] == '.')))
                return false;
            *value = 0;
            for (size_t d = k; d < end; ++d)
                *value = *value * 10 + (text[d] - '0');
            return true;
        };
        std::int64_t generation = 0;
        std::int64_t number = 0;
        if (blanks() && digits(&generation) && blanks() && digits(&number))
            named.push_back(int(number));
    }
}

}  // namespace

std::int64_t ImportDepth::of(ObjectIndex& index, const std::vector<int>& wanted)
{
    const PdfValue catalog = index.resolve(index.trailer().get("Root"));
    const std::vector<PdfValue> all = pagetree::pagesOf(catalog, [&index](const PdfValue& v) { return index.resolve(v); });
    std::vector<int> starts;
    if (wanted.empty()) {
        for (const PdfValue& page : all)
            starts.push_back(page.objectNumber());
    } else {
        for (int page : wanted)
            if (page >= 0 && size_t(page) < all.size())
                starts.push_back(all[size_t(page)].objectNumber());
    }

    // The objects reached, each with the objects it names (local indices), walked
    // depth first with Tarjan's way of finding loops, on a stack of its own.
    struct Node {
        int number = 0;
        std::vector<int> named;   // local indices, filled when the node is entered
        int order = -1;
        int low = 0;
        int component = -1;
        bool onStack = false;
    };
    std::vector<Node> nodes;
    std::unordered_map<int, int> local;
    const auto nodeOf = [&](int number) {
        const auto [at, added] = local.emplace(number, int(nodes.size()));
        if (added) {
            nodes.push_back({});
            nodes.back().number = number;
        }
        return at->second;
    };
    // The levels of the deepest chain from each component on: its objects and the
    // deepest of the components it leads to. Components are completed after all that
    // they lead to.
    std::vector<std::int64_t> componentDepth;
    std::vector<int> stack;
    int order = 0;
    std::int64_t deepest = 0;
    const std::set<int> startSet(starts.begin(), starts.end());
    for (int start : starts) {
        const int root = nodeOf(start);
        if (nodes[size_t(root)].order >= 0) {
            deepest = std::max(deepest, componentDepth[size_t(nodes[size_t(root)].component)]);
            continue;
        }
        // Each frame: the node and how many of its names have been followed.
        std::vector<std::pair<int, size_t>> frames{{root, 0}};
        const auto enter = [&](int n) {
            Node& node = nodes[size_t(n)];
            node.order = node.low = order++;
            node.onStack = true;
            stack.push_back(n);
            const std::string_view text = index.text(node.number);
            std::vector<int> numbers;
            PdfValue object;
            bool parsed = false;
            if (text.size() <= kParsedText) {
                // An object this reader cannot parse (PDFium may, leniently) is scanned.
                try {
                    bool isStream = false;
                    object = index.object(node.number, &isStream);
                    namedBy(object, numbers);
                    parsed = true;
                } catch (const ObjectIndex::TooCostly&) {
                    throw;
                } catch (const ObjectIndex::Unreadable&) {
                    numbers.clear();
                }
            }
            if (!parsed) {
                const std::string_view again = index.text(node.number);
                size_t pos = 0;
                PdfValue::skipSpace(again, pos);
                if (again.substr(pos, 2) == "<<") {
                    try {
                        object = PdfValue::parseTopLevel(again, pos);
                    } catch (const PdfValue::SyntaxError&) {
                        object = {};
                    }
                }
                scannedNames(again, numbers);
            }
            // Pages and page-tree nodes are never copied (the pages imported are made
            // first): a name of one leads nowhere deeper.
            if (pageOrNode(object) && !startSet.count(node.number))
                return;
            std::vector<int> named;
            named.reserve(numbers.size());
            for (int number : numbers)
                if (number >= 0 && number < index.size() && !startSet.count(number))
                    named.push_back(nodeOf(number));
            nodes[size_t(n)].named = std::move(named);
        };
        enter(root);
        while (!frames.empty()) {
            auto& [n, next] = frames.back();
            if (next < nodes[size_t(n)].named.size()) {
                const int w = nodes[size_t(n)].named[next++];
                if (nodes[size_t(w)].order < 0) {
                    enter(w);
                    frames.emplace_back(w, 0);
                } else if (nodes[size_t(w)].onStack) {
                    nodes[size_t(n)].low = std::min(nodes[size_t(n)].low, nodes[size_t(w)].order);
                }
                continue;
            }
            const int done = n;
            frames.pop_back();
            if (!frames.empty()) {
                const int parent = frames.back().first;
                nodes[size_t(parent)].low = std::min(nodes[size_t(parent)].low, nodes[size_t(done)].low);
            }
            if (nodes[size_t(done)].low != nodes[size_t(done)].order)
                continue;
            // done heads a component: its members are on the stack down to it.
            const int component = int(componentDepth.size());
            std::vector<int> members;
            for (;;) {
                const int m = stack.back();
                stack.pop_back();
                nodes[size_t(m)].onStack = false;
                nodes[size_t(m)].component = component;
                members.push_back(m);
                if (m == done)
                    break;
            }
            std::int64_t below = 0;
            for (int m : members)
                for (int w : nodes[size_t(m)].named)
                    if (nodes[size_t(w)].component != component)
                        below = std::max(below, componentDepth[size_t(nodes[size_t(w)].component)]);
            componentDepth.push_back(std::int64_t(members.size()) + below);
        }
        deepest = std::max(deepest, componentDepth[size_t(nodes[size_t(root)].component)]);
    }
    return deepest;
}

std::int64_t ImportDepth::roomOnThisThread()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* bottom = nullptr;
    size_t size = 0;
    const int status = pthread_attr_getstack(&attributes, &bottom, &size);
    pthread_attr_destroy(&attributes);
    if (status != 0)
        return 0;
    // The stack grows down, from bottom + size towards bottom.
    const char here = 0;
    const std::int64_t room = std::int64_t(&here - static_cast<const char*>(bottom)) - kStackReserve;
    return room > 0 ? room / kStackPerLevel : 0;
}

bool ImportDepth::survivable(const QString& path, const QByteArray& bytes, const std::vector<int>& pages)
{
    const std::int64_t room = roomOnThisThread();
    QFile file(path);
    QByteArrayView data = bytes;
    uchar* mapped = nullptr;
    if (data.isEmpty()) {
        if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || !(mapped = file.map(0, file.size())))
            return true;   // PDFium read it: what it cannot be read from here is PDFium's to judge
        data = QByteArrayView(reinterpret_cast<const char*>(mapped), file.size());
    }
    bool survives = true;
    const auto measure = [&](ObjectIndex& index, const std::vector<int>& measured) {
        const std::int64_t depth = of(index, measured);
        if (depth > room) {
            qWarning().noquote() << "[PdfEditor] pages of" << QFileInfo(path).fileName() << "not imported: references"
                                 << depth << "deep, the stack holds" << room;
            survives = false;
        }
    };
    try {
        try {
            ObjectIndex index(data);
            measure(index, pages);
        } catch (const ObjectIndex::TooCostly&) {
            throw;
        } catch (const std::exception&) {
            // Damaged: PDFium mends it, reading its objects where they stand; so is it
            // measured, every page (its mended page tree may not number them as this
            // reading does).
            ObjectIndex index(data, ObjectIndex::Reconstruct{});
            measure(index, {});
        }
    } catch (const ObjectIndex::TooCostly& e) {
        qWarning().noquote() << "[PdfEditor] pages of" << QFileInfo(path).fileName() << "not imported:" << e.what();
        survives = false;
    } catch (const std::exception&) {
        // Encrypted, or beyond mending here: PDFium decrypts or mends what this reader
        // does not follow.
    }
    if (mapped)
        file.unmap(mapped);
    return survives;
}
