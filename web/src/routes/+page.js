// The root is served by the fallback boot page.
export const prerender = false;
