#pragma once
// The page side of the page-to-native call, injected at document start into
// the top frame of every page of the program's own scheme:
//   window.__VANTREL__.invoke(command, args) -> Promise
// resolves with the command's JSON reply and rejects with the plain error
// text (a string). A left press directly on an element with the attribute
// data-drag-region starts moving the window; the second press of a double
// click asks for the maximise toggle instead (which only a resizable window
// honours).
//   window.__VANTREL__.opened -> Promise
// resolves when the page may start its own work (timers, the camera). In
// every page but a held one it is resolved from the start.
//   window.__VANTREL__.drawn()
// the page says its first view is in the document (once; later calls do
// nothing).
//
// The page of a window the shell builds ahead of time is held: it renders
// its first view like any page, but every call it makes waits until the
// shell hands the window out. It asks through the message handler
// "vantrel_opened", and the shell replies at the hand-out. Two animation
// frames after drawn(), when that view has reached the window, the page
// says so through the message handler "vantrel_drawn", when the shell
// listens there (a held page, a window shown only once its page has drawn).

#include <string>

namespace vantrel::linux_shell {

inline constexpr const char* bridge_function = R"JS(
((held) => {
  if (window.__VANTREL__ || location.protocol !== 'vantrel:') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vantrel;
  const text = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);
  const gate = held && handlers && handlers.vantrel_opened;
  const opened = gate ? gate.postMessage('').then(() => {}) : Promise.resolve();
  // The reply comes as JSON text: objects keep their key order that way.
  const send = (body) => channel.postMessage(body).then(
    (reply) => (typeof reply === 'string' ? JSON.parse(reply) : null),
    (e) => { throw text(e); });
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the native bridge is not available');
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return gate ? opened.then(() => send(body)) : send(body);
  }
  const painted = handlers && handlers.vantrel_drawn;
  let told = !painted;
  function drawn() {
    if (told) return;
    told = true;
    requestAnimationFrame(() => requestAnimationFrame(() => painted.postMessage('')));
  }
  Object.defineProperty(window, '__VANTREL__', {
    value: Object.freeze({ invoke, opened, drawn }), writable: false, configurable: false, enumerable: false,
  });
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(() => {});
    } else if (e.detail === 1) {
      e.preventDefault();
      invoke('plugin:window|start_dragging', {}).catch(() => {});
    }
  }, true);
})
)JS";

inline std::string bridge_source(bool held) {
    return std::string(bridge_function) + (held ? "(true);\n" : "(false);\n");
}

}  // namespace vantrel::linux_shell
