/*
 * Builds a tree of entities with widget components from a JSON description. Each node goes through
 * two phases: section readers check its values and queue closures, and only if no problem was
 * found is the entity created and the closures run on it. The Reader carries the first problem
 * through all of a node's sections, so the readers needn't check every call. A refused node takes
 * its whole subtree with it, while its parent and siblings are still built.
 */
#include "platform/widget_tree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/animator.h"
#include "platform/entity.h"
#include "platform/log.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/widgets.h"

namespace brindle {
namespace {

using Json = nlohmann::json;
// One step of building a node, made once the whole node has been read without a problem.
using Apply = std::function<void(Entity&)>;

// What a node's sections do to its entity: most right away, some once its children exist.
struct Steps {
  // Run right after the entity gets its RectTransform, before its children are built.
  std::vector<Apply> first;
  // Run when the node's subtree is built, for steps that look up a descendant.
  std::vector<Apply> afterChildren;
  void push_back(Apply step) { first.push_back(std::move(step)); }
};

// ReadText searches this by exact name, so the case of the letters matters.
constexpr std::array<std::pair<std::string_view, TextAnchor>, 9> kAlignments = {{
    {"upperLeft", TextAnchor::UpperLeft},
    {"upperCenter", TextAnchor::UpperCenter},
    {"upperRight", TextAnchor::UpperRight},
    {"middleLeft", TextAnchor::MiddleLeft},
    {"middleCenter", TextAnchor::MiddleCenter},
    {"middleRight", TextAnchor::MiddleRight},
    {"lowerLeft", TextAnchor::LowerLeft},
    {"lowerCenter", TextAnchor::LowerCenter},
    {"lowerRight", TextAnchor::LowerRight},
}};

// "#RRGGBB" or "#RRGGBBAA", each channel 0..255 becoming 0..1.
std::optional<glm::vec4> ParseHexColour(std::string_view text) {
  // The two lengths allow three or four pairs of digits, so the index below stays within the vec4.
  // "#FF8000" reads as 255, 128 and 0, giving 1, about 0.5 and 0.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  // Alpha stays 1 when the text has only six digits.
  glm::vec4 colour(1);
  for (size_t i = 0; 1 + 2 * i < text.size(); ++i) {
    unsigned value = 0;
    const char* first = text.data() + 1 + 2 * i;
    const auto [end, error] = std::from_chars(first, first + 2, value, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // "1G" is caught only by the end position.
    if (error != std::errc() || end != first + 2) return std::nullopt;
    colour[static_cast<int>(i)] = static_cast<float>(value) / 255.0f;
  }
  return colour;
}

// Reads one node's values, keeping the first problem with the key it was found at.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // An empty text stands for no problem, so a problem passed to Fail must not be empty.
  bool Ok() const { return problem_.empty(); }
  void Warn() const {
    LogWarning("widget tree: " + path_ + ": " + problem_ + "; the node is not built");
  }

  // `value` is an object holding only `keys`.
  bool Section(const Json& value, std::string_view what,
               std::initializer_list<std::string_view> keys) {
    // After an earlier problem nothing more is examined, so that problem is the one reported.
    if (!Ok()) return false;
    if (!value.is_object()) return Fail(std::string(what) + " is not an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Unknown keys are refused, so a misspelt one is reported rather than silently leaving a
      // default in place.
      if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
        return Fail(std::string(what) + " has an unknown key '" + it.key() + "'");
      }
    }
    return true;
  }

  // Each reads `key` of `object` into `out` when it is there and leaves `out` alone when not.
  bool Read(const Json& object, const char* key, std::string& out) {
    const Json* value = Find(object, key);
    // Find gives null both for an absent key and after an earlier problem. Ok() tells them apart:
    // true for the first, false for the second.
    if (!value) return Ok();
    if (!value->is_string()) return Fail(key, "is not a text");
    out = value->get<std::string>();
    return true;
  }
  bool Read(const Json& object, const char* key, bool& out) {
    const Json* value = Find(object, key);
    if (!value) return Ok();
    if (!value->is_boolean()) return Fail(key, "is not true or false");
    out = value->get<bool>();
    return true;
  }
  bool Read(const Json& object, const char* key, float& out) {
    const Json* value = Find(object, key);
    if (!value) return Ok();
    if (!Number(*value, out)) return Fail(key, "is not a number");
    return true;
  }
  bool Read(const Json& object, const char* key, glm::vec2& out) {
    const Json* value = Find(object, key);
    if (!value) return Ok();
    // Both numbers go into a temporary, so `out` isn't left half changed when the second one is
    // bad.
    glm::vec2 read;
    if (!value->is_array() || value->size() != 2 || !Number((*value)[0], read.x) ||
        !Number((*value)[1], read.y)) {
      return Fail(key, "is not two numbers");
    }
    out = read;
    return true;
  }
  bool ReadColour(const Json& object, const char* key, glm::vec4& out) {
    const Json* value = Find(object, key);
    if (!value) return Ok();
    const auto colour =
        value->is_string() ? ParseHexColour(value->get<std::string>()) : std::nullopt;
    if (!colour) return Fail(key, "is not a #RRGGBBAA colour");
    out = *colour;
    return true;
  }
  // A list under `key`, or nullptr when there is none (or it is not a list: a problem).
  const Json* List(const Json& object, const char* key) {
    const Json* value = Find(object, key);
    if (!value) return nullptr;
    if (!value->is_array()) {
      Fail(key, "is not a list");
      return nullptr;
    }
    return value;
  }
  // `key` must be there.
  bool Require(const Json& object, const char* key) {
    // Checks presence only; the type is left to the Read that follows.
    if (Ok() && !object.contains(key)) return Fail(key, "is missing");
    return Ok();
  }

  bool Fail(std::string problem) {
    // Later problems are dropped. The result is false in either case, so a caller can return it
    // directly.
    if (Ok()) problem_ = std::move(problem);
    return false;
  }
  bool Fail(const char* key, std::string_view problem) {
    return Fail("'" + std::string(key) + "' " + std::string(problem));
  }

 private:
  // The pointer leads into the caller's JSON document and is good only as long as that is.
  const Json* Find(const Json& object, const char* key) const {
    if (!Ok()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  static bool Number(const Json& value, float& out) {
    if (!value.is_number()) return false;
    // A number can fit a double but not a float: 1e39 becomes infinite here and is refused.
    out = static_cast<float>(value.get<double>());
    return std::isfinite(out);
  }

  std::string path_;
  std::string problem_;
};

void ReadRect(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "rect", {"anchorMin", "anchorMax", "pivot", "position", "size"})) return;
  // Keys left out keep the RectTransform's defaults.
  std::optional<glm::vec2> anchorMin, anchorMax, pivot, position, size;
  const auto read = [&](const char* key, std::optional<glm::vec2>& out) {
    // Read also returns true for an absent key, and `value` would then be copied without ever
    // being set.
    if (!j.contains(key)) return;
    glm::vec2 value;
    if (r.Read(j, key, value)) out = value;
  };
  read("anchorMin", anchorMin);
  read("anchorMax", anchorMax);
  read("pivot", pivot);
  read("position", position);
  read("size", size);
  // The closure captures copies, so it doesn't depend on the JSON. The optionals are resolved
  // against the component itself when the step runs.
  steps.push_back([=](Entity& e) {
    // Build adds the RectTransform before it runs any step, so the pointer is not null here.
    auto& rect = *e.GetComponent<RectTransform>();
    rect.AnchorMin = anchorMin.value_or(rect.AnchorMin);
    rect.AnchorMax = anchorMax.value_or(rect.AnchorMax);
    rect.Pivot = pivot.value_or(rect.Pivot);
    rect.AnchoredPosition = position.value_or(rect.AnchoredPosition);
    rect.SizeDelta = size.value_or(rect.SizeDelta);
  });
}

void ReadCanvas(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "canvas", {"referenceResolution"})) return;
  glm::vec2 reference = CanvasScaler::kDefaultReference;
  if (!r.Read(j, "referenceResolution", reference)) return;
  // Zero is refused as well as negative sizes, on either axis.
  if (reference.x <= 0 || reference.y <= 0) {
    r.Fail("referenceResolution", "is not positive");
    return;
  }
  steps.push_back(
      [=](Entity& e) { e.AddComponent<CanvasScaler>().ReferenceResolution = reference; });
}

void ReadText(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "text", {"text", "fontSize", "alignment", "color"})) return;
  // A throwaway widget supplies the defaults, so they are not repeated here.
  Text defaults;
  std::string text;
  float fontSize = defaults.FontSize;
  std::string alignmentName;
  glm::vec4 color = defaults.Color;
  // The results of these reads are ignored on purpose: after the first problem the others do
  // nothing, and Build checks the reader before it runs any step.
  r.Read(j, "text", text);
  r.Read(j, "fontSize", fontSize);
  r.Read(j, "alignment", alignmentName);
  r.ReadColour(j, "color", color);
  if (r.Ok() && fontSize <= 0) r.Fail("fontSize", "is not positive");
  TextAnchor alignment = defaults.Alignment;
  // An empty alignment name counts as none given and keeps the default.
  if (r.Ok() && !alignmentName.empty()) {
    const auto it = std::find_if(kAlignments.begin(), kAlignments.end(),
                                 [&](const auto& a) { return a.first == alignmentName; });
    if (it == kAlignments.end()) {
      r.Fail("alignment", "is not an alignment");
      return;
    }
    alignment = it->second;
  }
  steps.push_back([=](Entity& e) {
    auto& widget = e.AddComponent<Text>();
    widget.text = text;
    widget.FontSize = fontSize;
    widget.Alignment = alignment;
    widget.Color = color;
  });
}

void ReadImage(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "image", {"sprite", "fillAmount", "color"})) return;
  // As with the text, absent keys take their values from a default widget.
  UiImage defaults;
  std::string sprite;
  float fill = defaults.FillAmount;
  glm::vec4 color = defaults.Color;
  r.Read(j, "sprite", sprite);
  r.Read(j, "fillAmount", fill);
  r.ReadColour(j, "color", color);
  steps.push_back([=](Entity& e) {
    auto& image = e.AddComponent<UiImage>();
    image.Sprite = sprite;
    image.FillAmount = fill;
    image.Color = color;
  });
}

void ReadRawImage(Reader& r, const Json& j, Steps& steps) {
  // With no keys allowed, only an empty object passes.
  if (!r.Section(j, "rawImage", {})) return;
  steps.push_back([](Entity& e) { e.AddComponent<RawImage>(); });
}

void ReadToggle(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "toggle", {"on", "interactable", "graphic"})) return;
  bool on = false;
  bool interactable = true;
  std::string graphic;  // the path of the check mark's node below the toggle
  r.Read(j, "on", on);
  r.Read(j, "interactable", interactable);
  r.Read(j, "graphic", graphic);
  steps.push_back([=](Entity& e) {
    auto& toggle = e.AddComponent<Toggle>();
    toggle.Interactable = interactable;
    toggle.SetWithoutNotify(on);
  });
  // Without a graphic there is nothing to look up, so no late step is queued.
  if (graphic.empty()) return;
  // Once the children are built.
  steps.afterChildren.push_back([=](Entity& e) {
    // The path starts below the toggle: "Box/Mark" is the child Mark of the toggle's child Box.
    Entity* mark = FindByPath(e, graphic);
    auto* image = mark ? mark->GetComponent<UiImage>() : nullptr;
    auto* toggle = e.GetComponent<Toggle>();
    // The node has already been built by now, so a wrong path costs a warning and the check mark,
    // not the toggle.
    if (!image || !toggle) {
      LogWarning(e.Name() + ": no image at the toggle's graphic '" + graphic + "'");
      return;
    }
    toggle->Graphic = image;
    // The state was first set before there was a graphic, so the same value is set again now that
    // one is attached.
    toggle->SetWithoutNotify(toggle->IsOn());
  });
}

void ReadInput(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "input", {"text", "interactable"})) return;
  std::string text;
  bool interactable = true;
  r.Read(j, "text", text);
  r.Read(j, "interactable", interactable);
  steps.push_back([=](Entity& e) {
    auto& field = e.AddComponent<InputField>();
    field.Text = text;
    field.Interactable = interactable;
  });
}

// An empty object is enough to get a button, which is then interactable.
void ReadButton(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "button", {"interactable"})) return;
  bool interactable = true;
  r.Read(j, "interactable", interactable);
  steps.push_back([=](Entity& e) { e.AddComponent<Button>().Interactable = interactable; });
}

// Returns nothing exactly when the reader holds a problem, so callers can stop without reporting
// one themselves. A track without "keys" is accepted and stays empty.
std::optional<AnimationTrack> ReadTrack(Reader& r, const Json& j) {
  if (!r.Section(j, "a track", {"property", "keys"}) || !r.Require(j, "property")) return {};
  AnimationTrack track;
  r.Read(j, "property", track.Property);
  if (const Json* keys = r.List(j, "keys")) {
    for (const Json& key : *keys) {
      if (!key.is_array() || key.size() != 2 || !key[0].is_number() || !key[1].is_number()) {
        r.Fail("keys", "are not [time, value] pairs");
        return {};
      }
      const AnimationKey k{static_cast<float>(key[0].get<double>()),
                           static_cast<float>(key[1].get<double>())};
      if (!std::isfinite(k.Time) || !std::isfinite(k.Value)) {
        r.Fail("keys", "are not finite");
        return {};
      }
      // Equal times are allowed: keys at 0, 1 and 1 pass, while keys at 1 and then 0.5 are
      // refused.
      if (!track.Keys.empty() && k.Time < track.Keys.back().Time) {
        r.Fail("keys", "are not in ascending time");
        return {};
      }
      track.Keys.push_back(k);
    }
  }
  // Catches a bad "property" or a "keys" that is not a list, neither of which returned above.
  if (!r.Ok()) return {};
  return track;
}

std::optional<AnimatorState> ReadState(Reader& r, const Json& j) {
  if (!r.Section(j, "a state", {"name", "length", "loop", "speedParameter", "tracks"}) ||
      !r.Require(j, "name")) {
    return {};
  }
  AnimatorState state;
  r.Read(j, "name", state.Name);
  r.Read(j, "length", state.Length);
  r.Read(j, "loop", state.Loop);
  r.Read(j, "speedParameter", state.SpeedParameter);
  // A length of zero is allowed.
  if (r.Ok() && state.Length < 0) r.Fail("length", "is negative");
  if (const Json* tracks = r.List(j, "tracks")) {
    for (const Json& t : *tracks) {
      auto track = ReadTrack(r, t);
      // ReadTrack has already recorded what was wrong, and one bad track refuses the whole node.
      if (!track) return {};
      state.Tracks.push_back(std::move(*track));
    }
  }
  if (!r.Ok()) return {};
  return state;
}

void ReadAnimator(Reader& r, const Json& j, Steps& steps) {
  if (!r.Section(j, "animator", {"states", "transitions"})) return;
  std::vector<AnimatorState> states;
  std::vector<AnimatorTransition> transitions;
  // States come first because each transition below is checked against them. An animator with
  // transitions but no states is therefore refused.
  if (const Json* list = r.List(j, "states")) {
    for (const Json& s : *list) {
      auto state = ReadState(r, s);
      if (!state) return;
      states.push_back(std::move(*state));
    }
  }
  if (const Json* list = r.List(j, "transitions")) {
    for (const Json& t : *list) {
      AnimatorTransition transition;
      // The order matters: the object and its keys are checked before the values are read, and the
      // first failure ends the chain.
      if (!r.Section(t, "a transition", {"trigger", "to"}) || !r.Require(t, "trigger") ||
          !r.Require(t, "to") || !r.Read(t, "trigger", transition.Trigger) ||
          !r.Read(t, "to", transition.To)) {
        return;
      }
      // Caught here rather than at the first time the trigger fires.
      if (std::none_of(states.begin(), states.end(),
                       [&](const AnimatorState& s) { return s.Name == transition.To; })) {
        r.Fail("to", "names no state: '" + transition.To + "'");
        return;
      }
      transitions.push_back(std::move(transition));
    }
  }
  if (!r.Ok()) return;
  // The lists are moved into the closure but copied out of it, since the captures of a lambda that
  // isn't mutable are const.
  steps.push_back([states = std::move(states), transitions = std::move(transitions)](Entity& e) {
    auto& animator = e.AddComponent<Animator>();
    animator.States = states;
    animator.Transitions = transitions;
  });
}

// Builds one node and, by recursion, its children, going one call deeper per level of nesting.
// Returns null when the node is refused. `parentPath` serves only the warnings.
Entity* Build(Scene& scene, const Json& node, Entity* parent, const std::string& parentPath) {
  // The name is read leniently first, so that even a broken node has a path to report: a nameless
  // child of "hud" appears as "hud/?".
  std::string name = "?";
  if (node.is_object() && node.contains("name") && node["name"].is_string()) {
    name = node["name"].get<std::string>();
  }
  const std::string path = parentPath.empty() ? name : parentPath + "/" + name;
  Reader r(path);
  if (!r.Section(node, "the node",
                 {"name", "active", "rect", "canvas", "text", "image", "rawImage", "toggle",
                  "input", "button", "animator", "children"}) ||
      !r.Require(node, "name") || !r.Read(node, "name", name)) {
    r.Warn();
    return nullptr;
  }
  bool active = true;
  // The result is checked together with those of the sections, before the entity is created.
  r.Read(node, "active", active);

  // Components in a fixed order, whatever the order of the keys: the layout first.
  using Section = void (*)(Reader&, const Json&, Steps&);
  static constexpr std::pair<const char*, Section> kSections[] = {
      {"rect", ReadRect},         {"canvas", ReadCanvas}, {"image", ReadImage},
      {"rawImage", ReadRawImage}, {"text", ReadText},     {"toggle", ReadToggle},
      {"input", ReadInput},       {"button", ReadButton}, {"animator", ReadAnimator},
  };
  Steps steps;
  for (const auto& [key, read] : kSections) {
    // A section that is absent adds no component. One that is present but null still goes to its
    // reader, which refuses it as no object.
    if (const auto it = node.find(key); it != node.end()) read(r, *it, steps);
  }
  const Json* children = r.List(node, "children");
  // Nothing in the scene has been touched up to this point, so a refused node leaves no half-built
  // entity behind.
  if (!r.Ok()) {
    r.Warn();
    return nullptr;
  }

  Entity& entity = scene.CreateEntity(name, parent);
  // Before the components, so those of an inactive node wake when it is first shown.
  entity.SetActive(active);
  entity.AddComponent<RectTransform>();
  for (const Apply& step : steps.first) step(entity);
  if (children) {
    // The result is ignored because a refused child has already logged its own warning.
    for (const Json& child : *children) Build(scene, child, &entity, path);
  }
  // Children refused above are missing here, so these steps must cope with a lookup that fails.
  for (const Apply& step : steps.afterChildren) step(entity);
  return &entity;
}

}  // namespace

Entity* BuildWidgetTree(Scene& scene, const nlohmann::json& node, Entity* parent) {
  return Build(scene, node, parent, "");
}

Entity* LoadWidgetTree(Scene& scene, std::string_view jsonText, Entity* parent) {
  // The last argument turns exceptions off, so a syntax error gives a discarded value instead of a
  // throw.
  const Json document = Json::parse(jsonText, nullptr, false);
  if (document.is_discarded()) {
    LogWarning("widget tree: the text is not JSON; nothing is built");
    return nullptr;
  }
  // The document stays alive for the whole build, which walks it by reference.
  return BuildWidgetTree(scene, document, parent);
}

// Walks down one level per path part, looking at direct children only. An empty path gives the
// root itself, and an empty part, as in "/a" or "a//b", gives null.
Entity* FindByPath(Entity& root, std::string_view path) {
  Entity* at = &root;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    if (step.empty()) return nullptr;
    Entity* next = nullptr;
    for (Entity* child : at->Children()) {
      // Among children of the same name the first one wins. Destroyed entities that are still
      // listed are passed over.
      if (child->Name() == step && !child->Destroyed()) {
        next = child;
        break;
      }
    }
    if (!next) return nullptr;
    at = next;
    // Without another slash this was the last part, and `at` is the entity looked for.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    if (path.empty()) return nullptr;  // a trailing "/"
  }
  return at;
}

}  // namespace brindle
