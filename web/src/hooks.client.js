import { opened } from '$lib/native.js';

// An error that escapes a page script goes to the web view's console and
// has no other effect.
/** @type {import('@sveltejs/kit').HandleClientError} */
export function handleError({ error }) {
  console.error(error);
}

// A page starts only once its window is handed out (see $lib/native.js).
/** @type {import('@sveltejs/kit').ClientInit} */
export const init = opened;
