#pragma once
// The local user's and the opponent's avatar pictures into two raw images of a panel, from the
// image cache or once downloaded; a panel gone before a download completes is left alone.

namespace brindle {

class Component;
class RawImage;

void ShowMatchAvatars(const Component& panel, RawImage* user, RawImage* opponent);

}  // namespace brindle
