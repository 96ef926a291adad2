#pragma once
// A view's widget tree from scene data: one JSON node per UI entity, each with its layout
// rectangle, its widgets and its children, so the panels' layouts live under assets/ and not in
// code. And the lookup by path that panels use to wire their fields and tests use to press them.
//
// A node (every key but "name" may be left out; the defaults are the components' own):
//   {"name": "Connect",
//    "active": true,
//    "rect": {"anchorMin": [x, y], "anchorMax": [x, y], "pivot": [x, y],
//             "position": [x, y], "size": [w, h]},          RectTransform, canvas units
//    "canvas": {"referenceResolution": [w, h]},              CanvasScaler, for a root
//    "text": {"text": "...", "fontSize": 36, "alignment": "middleCenter", "color": "#RRGGBBAA"},
//    "image": {"sprite": "...", "fillAmount": 1, "color": "#RRGGBBAA"},   UiImage
//    "rawImage": {},
//    "toggle": {"on": false, "interactable": true},
//    "input": {"text": "", "interactable": true},           InputField
//    "button": {"interactable": true},
//    "animator": {"states": [{"name": "in", "length": 0.5, "loop": false, "speedParameter": "",
//                             "tracks": [{"property": "localPosition.x",
//                                         "keys": [[0, -1080], [0.5, 0]]}]}],
//                 "transitions": [{"trigger": "in", "to": "in"}]},
//    "children": [ ... ]}
// Every node gets a RectTransform. Alignments are the TextAnchor names in lower camel case
// ("upperLeft" ... "lowerRight"). An animator's keys are in ascending time and each transition
// leads to one of its states.
//
// Scene data is outside input: a node with a missing name, a value of the wrong type or a key
// this loader does not know (a widget kind it has no component for, a misspelt key) is a warning
// naming the node's path, and that node and its subtree are not built; its siblings are.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace brindle {

class Entity;
class Scene;

// Builds `node` and its subtree under `parent` (nullptr: a root). The new entity, or nullptr
// (and a warning) when the node itself is not built.
Entity* BuildWidgetTree(Scene& scene, const nlohmann::json& node, Entity* parent);
// The same from JSON text; nullptr (and a warning) when the text is not JSON.
Entity* LoadWidgetTree(Scene& scene, std::string_view jsonText, Entity* parent);

// The entity at `path` below `root`: child names separated by "/" ("StartScreen/Buttons/Connect"),
// each step a direct child, the first of that name. An empty path is `root`; nullptr when a step
// is missing or empty. Entities waiting for destruction are not found.
Entity* FindByPath(Entity& root, std::string_view path);

}  // namespace brindle
