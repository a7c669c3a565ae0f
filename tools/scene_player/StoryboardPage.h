// The style and the script of the storyboard's page, which turn the list of
// pictures into a viewer: one picture at a time with its timeline lines
// beside it, a scrubber, a filmstrip, keys for the previous and next frame
// and event, jumps to steps, inputs and problems, and the frame in the URL's
// fragment. Without the script the page is the list of pictures.
#pragma once

namespace player {

// The page's CSS.
const char* ViewerStyle();

// The page's JavaScript: it runs from file:// and fetches nothing.
const char* ViewerScript();

}  // namespace player
