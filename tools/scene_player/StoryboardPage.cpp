/*
 * Holds the page's CSS and JavaScript as two raw string literals that work as a pair. The style at
 * first hides the bar, the filmstrip and the lists of problems, jumps and help. The script adds
 * the class "viewer" to the body once it finds a section.frame, and the rules under body.viewer
 * then show those parts and hide the sections except the current one. The two texts and the page's
 * markup are tied together by ids and class names, so a rename in one place has to be made in the
 * others too.
 */
#include "tools/scene_player/StoryboardPage.h"

namespace player {

// The returned pointer is to a string literal: it stays valid for the whole run and must not be
// freed. The text has to keep clear of the closing delimiter of the raw string, a bracket followed
// by css and a double quote.
const char* ViewerStyle() {
    // The body.viewer rules win over the plain ones by their higher specificity, not by their
    // place in the text. The current section is a grid: the heading spans both columns, the
    // picture takes column 1 over rows 2 to 5, and .side stands beside it. The minmax(0, 3fr) lets
    // the picture column shrink below its content's width. The #end block shows through :target,
    // so a link to it works without any script code.
    return R"css(body { font-family: sans-serif; margin: 1.5em; background: #f4f4f0; color: #222; }
h1 { font-size: 1.4em; }
section { margin: 0 0 2em 0; }
h2 { font-size: 1.05em; margin: 0.4em 0; }
h2 .why { font-weight: normal; color: #666; }
img.picture { display: block; width: 100%; max-width: 1500px; border: 1px solid #999; background: #fff; }
pre { font-size: 0.8em; background: #fff; border: 1px solid #ccc; padding: 0.5em; overflow: auto; max-height: 18em; margin: 0.3em 0; }
pre .problem { background: #ffe0e0; color: #900; font-weight: bold; }
pre .input { background: #e0ecff; color: #124; }
summary { cursor: pointer; color: #444; font-size: 0.9em; }
.caption { margin: 0.3em 0; }
.caption .input { color: #1a4898; font-weight: bold; }
.caption .problems { color: #b00; font-weight: bold; }
.caption .folded, .caption .thinned { color: #666; }
ul.messages, ul.speech { list-style: none; padding: 0; margin: 0.3em 0; display: flex; flex-wrap: wrap; gap: 0.3em; }
ul.messages li { background: #fff6d8; border: 1px solid #d0b050; border-radius: 3px; padding: 0.15em 0.5em; font-size: 0.9em; }
ul.speech li { background: #fff; border: 1px solid #555; border-radius: 10px; padding: 0.15em 0.6em; font-size: 0.9em; }
#bar, #strip, #problems, #jumps, #help { display: none; }
#thinned { color: #a04000; font-weight: bold; }
body.viewer { margin: 0; }
body.viewer h1 { display: none; }
body.viewer #intro { display: none; }
body.viewer #bar { display: flex; align-items: center; gap: 0.6em; flex-wrap: wrap; position: sticky; top: 0; z-index: 2; background: #2a3444; color: #fff; padding: 0.4em 0.8em; }
body.viewer #bar .title { font-weight: bold; }
body.viewer #now { font-family: monospace; font-size: 1.05em; background: #000; padding: 0.1em 0.5em; border-radius: 3px; }
body.viewer #scrub { flex: 1; min-width: 200px; }
body.viewer #bar button { font-size: 0.9em; }
body.viewer #strip { display: flex; gap: 4px; overflow-x: auto; padding: 4px 0.8em; background: #dfe3da; }
body.viewer #strip a { flex: none; width: 96px; text-decoration: none; color: #222; font-size: 10px; text-align: center; border: 2px solid transparent; background: #fff; }
body.viewer #strip a img { display: block; width: 96px; height: 50px; object-fit: cover; object-position: left top; }
body.viewer #strip a.current { border-color: #e0a020; }
body.viewer #strip a.event-problem { background: #ffd0d0; }
body.viewer #strip a.event-input { background: #d0e0ff; }
body.viewer main { display: block; padding: 0 0.8em; }
body.viewer section.frame { display: none; }
body.viewer section.frame.current { display: grid; grid-template-columns: minmax(0, 3fr) minmax(18em, 1fr); gap: 0 1em; }
body.viewer section.frame h2 { grid-column: 1 / 3; }
body.viewer section.frame img.picture { grid-column: 1; grid-row: 2 / 6; }
body.viewer section.frame .side { grid-column: 2; grid-row: 2; }
body.viewer section.frame pre { max-height: 60vh; }
body.viewer #end { display: none; padding: 0 0.8em; }
body.viewer #end:target { display: block; }
body.viewer #problems, body.viewer #jumps, body.viewer #help { display: block; padding: 0 0.8em; font-size: 0.9em; }
#problems ol { margin: 0.2em 0; max-height: 12em; overflow: auto; }
#problems a { color: #b00; }
)css";
}

// The script indexes thumbs with a frame's number, so #strip needs one link per section.frame, in
// the same order. It also uses scrub, now, prev, next, prev-event, next-event and status without a
// check: when there is a frame, a missing one raises an error at that point and ends the function.
// With no frames it returns before it touches the page.
const char* ViewerScript() {
    return R"js((function () {
  'use strict';
  var frames = Array.prototype.slice.call(document.querySelectorAll('section.frame'));
  if (frames.length === 0) return;
  document.body.classList.add('viewer');
  var thumbs = document.querySelectorAll('#strip a');
  var scrub = document.getElementById('scrub');
  var now = document.getElementById('now');
  var current = -1;
  scrub.max = String(frames.length - 1);

  function indexOf(id) {
    for (var i = 0; i < frames.length; ++i) {
      if (frames[i].id === id) return i;
    }
    return -1;
  }

  // Shows picture i; the fragment names its frame, so a link points at it.
  function show(i) {
    i = Math.max(0, Math.min(frames.length - 1, i));
    if (i === current) return;
    if (current >= 0) {
      frames[current].classList.remove('current');
      thumbs[current].classList.remove('current');
    }
    current = i;
    var f = frames[i];
    f.classList.add('current');
    thumbs[i].classList.add('current');
    if (thumbs[i].scrollIntoView) thumbs[i].scrollIntoView({block: 'nearest', inline: 'center'});
    scrub.value = String(i);
    now.textContent = f.getAttribute('data-t') + ' ms \u00b7 frame ' + f.getAttribute('data-frame') +
        ' \u00b7 picture ' + (i + 1) + ' of ' + frames.length;
    document.body.setAttribute('data-current', f.id);
    if (location.hash !== '#' + f.id) {
      try {
        history.replaceState(null, '', '#' + f.id);
      } catch (e) {
        location.replace('#' + f.id);
      }
    }
  }

  // The next picture in direction dir that has an event (an input, a
  // problem, a new step, a message, speech).
  function showEvent(dir) {
    for (var i = current + dir; i >= 0 && i < frames.length; i += dir) {
      if (frames[i].getAttribute('data-events')) return show(i);
    }
  }

  document.addEventListener('keydown', function (e) {
    var tag = e.target && e.target.tagName;
    if (tag === 'SELECT' || (tag === 'INPUT' && e.target.type !== 'range')) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    var handled = true;
    if (e.key === 'ArrowRight' || e.key === 'l') {
      if (e.shiftKey) showEvent(1); else show(current + 1);
    } else if (e.key === 'ArrowLeft' || e.key === 'h') {
      if (e.shiftKey) showEvent(-1); else show(current - 1);
    } else if (e.key === 'n' || e.key === 'PageDown') {
      showEvent(1);
    } else if (e.key === 'p' || e.key === 'PageUp') {
      showEvent(-1);
    } else if (e.key === 'Home') {
      show(0);
    } else if (e.key === 'End') {
      show(frames.length - 1);
    } else {
      handled = false;
    }
    if (handled) e.preventDefault();
  });
  scrub.addEventListener('input', function () { show(Number(scrub.value)); });
  document.getElementById('prev').addEventListener('click', function () { show(current - 1); });
  document.getElementById('next').addEventListener('click', function () { show(current + 1); });
  document.getElementById('prev-event').addEventListener('click', function () { showEvent(-1); });
  document.getElementById('next-event').addEventListener('click', function () { showEvent(1); });
  var selects = document.querySelectorAll('#jumps select');
  for (var s = 0; s < selects.length; ++s) {
    selects[s].addEventListener('change', function (e) {
      var i = indexOf(e.target.value);
      if (i >= 0) show(i);
      e.target.selectedIndex = 0;
    });
  }
  // The page shows one picture under the bar: a link to a frame opens at
  // the top, not where the frame's section would lie in the list.
  window.addEventListener('hashchange', function () {
    var i = indexOf(location.hash.slice(1));
    if (i >= 0) {
      show(i);
      window.scrollTo(0, 0);
    }
  });
  var first = indexOf(location.hash.slice(1));
  show(first >= 0 ? first : 0);

  // Tells the reader, and a test in a headless browser, whether every
  // picture could be shown.
  window.addEventListener('load', function () {
    var images = document.querySelectorAll('img.picture'), shown = 0, missing = [];
    for (var i = 0; i < images.length; ++i) {
      if (images[i].complete && images[i].naturalWidth > 0) ++shown;
      else missing.push(images[i].getAttribute('src'));
    }
    document.getElementById('status').textContent = shown + ' of ' + images.length +
        ' pictures shown' + (missing.length ? '; not shown: ' + missing.join(' ') : '');
    document.body.setAttribute('data-pictures-shown', shown);
    if (indexOf(location.hash.slice(1)) >= 0) window.scrollTo(0, 0);
  });
})();
)js";
}

}  // namespace player
