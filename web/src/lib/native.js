// The page side of the page-to-native call.
//
// Contract with the shell (it injects the bridge before any page script runs):
//   window.__VANTREL__.invoke(cmd, args) -> Promise
//     cmd:  a page command name ("status", "selection_done", ...) or a shell
//           command "plugin:<module>|<command>";
//     args: a plain object (empty for every command but selection_done);
//     the promise resolves with the command's JSON reply and rejects with
//     the command's error text as a plain string.
//   window.__VANTREL__.opened -> Promise
//     resolves when the page may start its own work (timers, the camera): at
//     once, except in a page the shell loaded ahead of time into a window it
//     keeps ready, which is handed out later. Such a page renders its first
//     view before, so that it is ready to show, but its calls wait until the
//     hand-out.
//   window.__VANTREL__.drawn()
//     the page's first view is in the document (the shell then knows when it
//     has been drawn).
// Window-drag regions are elements carrying the attribute data-drag-region;
// the bridge itself starts the drag (pages add only the attribute).

/**
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  const bridge = typeof window !== 'undefined' ? window.__VANTREL__ : undefined;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('the native bridge is missing');
  }
  try {
    return Promise.resolve(bridge.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(String(err));
  }
}

/**
 * Resolves when the page may start (see above); at once without the bridge.
 * @returns {Promise<void>}
 */
export function opened() {
  const bridge = typeof window !== 'undefined' ? window.__VANTREL__ : undefined;
  return Promise.resolve(bridge && bridge.opened);
}

/** Says that the page's first view is in the document (see above). */
export function drawn() {
  const bridge = typeof window !== 'undefined' ? window.__VANTREL__ : undefined;
  if (bridge && typeof bridge.drawn === 'function') bridge.drawn();
}
