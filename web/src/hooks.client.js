// An error that escapes a page script goes to the web view's console and
// has no other effect.
/** @type {import('@sveltejs/kit').HandleClientError} */
export function handleError({ error }) {
  console.error(error);
}
