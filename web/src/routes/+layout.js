// Every page is rendered only inside the web view: the build writes one boot
// page per route and no server rendering happens.
export const prerender = true;
export const ssr = false;
