// The SVG is read once with libxml2 (no network, no external entities, no
// XInclude) and its drawing cost counted: every element once for each way it
// is reached, through children, entity references, href="#id" and url(#id).
#include "stamp/svg_limits.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/messages.h"
#include "vexilcsp/common.h"
#include "vexilcsp/deleter.h"

namespace {

std::string_view textOf(const xmlChar* text)
{
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

void freeXmlText(xmlChar* text) { xmlFree(text); }

// The text of an element or attribute, entities included.
std::string contentOf(const xmlNode* node)
{
    Owned<xmlChar, freeXmlText> text(xmlNodeGetContent(node));
    return std::string(textOf(text.get()));
}

// What an entity reference stands for: the parsed content of an internal
// entity; nothing for an external one, which is never read.
xmlNode* entityContent(const xmlNode* reference)
{
    xmlNode* entity = reference->children;
    return entity && entity->type == XML_ENTITY_DECL ? entity->children : entity;
}

// The ids named by url(#id) in a value (attribute, style, style sheet).
void urlReferences(std::string_view value, std::vector<std::string>& out)
{
    for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
        std::size_t start = at + 4;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\'' || value[start] == '"')) ++start;
        if (start >= value.size() || value[start] != '#') continue;
        const std::size_t end = value.find_first_of(")'\" ", start);
        out.emplace_back(value.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
    }
}

class Budget {
public:
    explicit Budget(xmlNode* root)
    {
        collect(root, 0);
        for (const auto& sheet : sheets_) urlReferences(sheet, sheetReferences_);
    }

    // Elements drawn from the root; kMaxSvgElements + 1 stands for "more".
    std::size_t total(xmlNode* root)
    {
        const Drawn drawn = count(root, 1);
        if (drawn.levels > kMaxSvgNesting) tooDeep_ = true;
        return drawn.elements;
    }
    bool tooDeep() const { return tooDeep_; }

private:
    // What an element costs: elements drawn and levels of nesting, its own
    // included, references followed.
    struct Drawn {
        std::size_t elements = 0;
        std::size_t levels = 0;
    };
    struct State {
        bool counting = false;  // on the current path
        std::size_t depth = 0;  // where on the path, while counting
        bool done = false;      // drawn is the same by every path
        Drawn drawn;
    };
    // Far more than the elements allowed: every step that is not a loop
    // counts at least one element, and loops are cut at once.
    static constexpr std::size_t kMaxSteps = 20 * kMaxSvgElements;

    static constexpr std::size_t kMore = kMaxSvgElements + 1;
    static std::size_t add(std::size_t a, std::size_t b) { return a + b > kMaxSvgElements ? kMore : a + b; }
    static void join(Drawn& sum, const Drawn& part)
    {
        sum.elements = add(sum.elements, part.elements);
        sum.levels = std::max(sum.levels, part.levels);
    }

    // Ids of elements (the first one wins) and the style sheets: a rule may
    // apply to every element, so each element pays for what they refer to.
    void collect(xmlNode* node, std::size_t depth)
    {
        for (; node && depth <= kMaxSvgNesting; node = node->next) {
            if (node->type == XML_ENTITY_REF_NODE) collect(entityContent(node), depth + 1);
            if (node->type != XML_ELEMENT_NODE) continue;
            for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
                if (textOf(attribute->name) == "id")
                    ids_.try_emplace(contentOf(reinterpret_cast<xmlNode*>(attribute)), node);
            }
            if (textOf(node->name) == "style") sheets_.push_back(contentOf(node));
            collect(node->children, depth + 1);
        }
    }

    Drawn reference(const std::string& id, std::size_t depth)
    {
        const auto found = ids_.find(id);
        return found == ids_.end() ? Drawn {} : count(found->second, depth + 1);
    }

    // The element and everything drawn for it. `depth` is how deep the walk
    // is, which bounds its stack and orders the elements on its path.
    //
    // A reference back to an element on the path draws nothing (librsvg
    // refuses the loop), so what is counted below such an element depends on
    // the path taken: only results that reached no element above the one
    // being counted are kept for other paths. The number of steps is bounded
    // as well, since results that are not kept are counted again.
    Drawn count(xmlNode* element, std::size_t depth)
    {
        if (depth > kMaxSvgNesting) {
            tooDeep_ = true;
            return {kMore, depth};
        }
        if (++steps_ > kMaxSteps) return {kMore, 1};
        State& state = states_[element];  // stays valid: the map's nodes never move
        if (state.done) return state.drawn;
        if (state.counting) {
            highestLoop_ = std::min(highestLoop_, state.depth);
            return {};
        }
        state.counting = true;
        state.depth = depth;
        const std::size_t outerLoop = highestLoop_;
        highestLoop_ = SIZE_MAX;
        std::vector<std::string> targets;
        for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
            const std::string value = contentOf(reinterpret_cast<xmlNode*>(attribute));
            if (textOf(attribute->name) == "href") {
                if (value.starts_with('#')) targets.push_back(value.substr(1));
            } else {
                urlReferences(value, targets);
            }
        }
        targets.insert(targets.end(), sheetReferences_.begin(), sheetReferences_.end());
        Drawn inside;
        for (const auto& id : targets) {
            if (inside.elements > kMaxSvgElements) break;
            join(inside, reference(id, depth));
        }
        if (inside.elements <= kMaxSvgElements) join(inside, children(element->children, depth + 1));
        const Drawn drawn {add(inside.elements, 1), inside.levels + 1};
        state.counting = false;
        state.done = highestLoop_ >= depth;  // no loop through an element above this one
        if (state.done) state.drawn = drawn;
        highestLoop_ = std::min(outerLoop, highestLoop_);
        return drawn;
    }

    // Element children, and the content of internal entities where they are
    // referred to.
    Drawn children(xmlNode* node, std::size_t depth)
    {
        if (depth > kMaxSvgNesting) {
            tooDeep_ = true;
            return {kMore, depth};
        }
        Drawn sum;
        for (; node && sum.elements <= kMaxSvgElements; node = node->next) {
            if (node->type == XML_ELEMENT_NODE) join(sum, count(node, depth));
            if (node->type == XML_ENTITY_REF_NODE) join(sum, children(entityContent(node), depth + 1));
        }
        return sum;
    }

    std::unordered_map<std::string, xmlNode*> ids_;
    std::vector<std::string> sheets_;
    std::vector<std::string> sheetReferences_;
    std::unordered_map<const xmlNode*, State> states_;
    std::size_t highestLoop_ = SIZE_MAX;  // the highest element on the path a loop went back to
    std::size_t steps_ = 0;
    bool tooDeep_ = false;
};

void freeDoc(xmlDoc* doc) { xmlFreeDoc(doc); }

}  // namespace

std::string svgRefusal(const std::string& svg)
{
    if (svg.size() > kMaxSvgBytes)
        return formatBraces(tr("The SVG file is larger than {} bytes; use a smaller picture"),
                            static_cast<int>(kMaxSvgBytes));
    // Entities are kept as references (their content is counted where they
    // stand); nothing is fetched from the network or the disk.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    Owned<xmlDoc, freeDoc> doc(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr, options));
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return tr("Error while reading the SVG file");
    Budget budget(root);
    const std::size_t total = budget.total(root);
    if (budget.tooDeep())
        return formatBraces(tr("The SVG file nests more than {} levels once its references are followed; "
                               "simplify the picture"),
                            static_cast<int>(kMaxSvgNesting));
    if (total > kMaxSvgElements)
        return formatBraces(tr("The SVG file draws more than {} elements once its references are followed; "
                               "simplify the picture"),
                            static_cast<int>(kMaxSvgElements));
    return {};
}
