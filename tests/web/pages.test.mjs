// The four pages in headless Chromium against the built web/build, with a
// stub of the page-to-native bridge. Prints one line per case and closes
// with "N passed, N failed"; exits non-zero when a case fails.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { assert, assertEq, calls, launch, openPage, serve, setReply, settle, until } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.VANTREL_WEB_BUILD ?? join(here, '..', '..', 'web', 'build');
const shots = join(here, 'test-results');
mkdirSync(shots, { recursive: true });

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

let server;
let browser;

const open = (path, options = {}) => openPage(browser, server.url + path, options);

// A toolbar page whose timers run only when the test advances them.
async function openToolbar(replies = {}, { status, scale = 1 } = {}) {
  const opened = await open('toolbar', {
    width: 600,
    height: 84,
    scale,
    clock: true,
    replies: { status: { value: status ?? statusReply() }, ...replies }
  });
  await opened.page.waitForSelector('.panel');
  return opened;
}

const statusReply = (over = {}) => ({
  state: 'recording',
  elapsed_ms: 0,
  max_ms: 600000,
  progress: 0,
  error: null,
  system_audio: true,
  mic: false,
  camera: false,
  ...over
});

// ---------------------------------------------------------------- frame

test('boot page: lang, charset, viewport, title and the one style rule', async () => {
  const { page, context } = await open('selector?m=0');
  assertEq(await page.title(), 'Vantrel', 'title');
  assertEq(await page.getAttribute('html', 'lang'), 'en', 'lang');
  assertEq(await page.evaluate(() => document.characterSet), 'UTF-8', 'charset');
  assertEq(
    await page.getAttribute('meta[name=viewport]', 'content'),
    'width=device-width, initial-scale=1',
    'viewport'
  );
  const style = await page.evaluate(() => {
    const pick = (el) => {
      const s = getComputedStyle(el);
      return [s.marginTop, s.backgroundColor, s.overflow, s.userSelect, el.getBoundingClientRect().height];
    };
    return { html: pick(document.documentElement), body: pick(document.body) };
  });
  assertEq(style.html, ['0px', 'rgba(0, 0, 0, 0)', 'hidden', 'none', 600], 'html style');
  assertEq(style.body, ['0px', 'rgba(0, 0, 0, 0)', 'hidden', 'none', 600], 'body style');
  await context.close();
});

test('error page names the missing path; the root page is empty', async () => {
  const { page, context } = await open('no/such/page');
  await page.waitForSelector('h1');
  assertEq(await page.textContent('h1'), '404', 'status heading');
  const message = await page.textContent('p');
  assert(message.includes('/no/such/page'), `message names the path: ${message}`);
  await page.goto(server.url);
  await page.waitForLoadState('networkidle');
  assertEq((await page.evaluate(() => document.body.innerText)).trim(), '', 'root page text');
  await context.close();
});

// ---------------------------------------------------------------- selector

const visible = (page, sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);

test('selector: waiting view, crosshair after the first move, then a drag', async () => {
  const { page, context } = await open('selector?m=2');
  await page.waitForSelector('.stage');
  assertEq(await page.textContent('.hint'), 'Drag to select the area to record Esc to cancel', 'hint');
  assertEq(await visible(page, '.shade'), 1, 'shade');
  assertEq(await visible(page, '.line'), 0, 'no crosshair before a move');
  const font = await page.evaluate(() => getComputedStyle(document.querySelector('.stage')).fontFamily);
  assertEq(font, '"Segoe UI", system-ui, sans-serif', 'font');
  await page.mouse.move(120, 90);
  await until(() => visible(page, '.line.vertical'), 'crosshair');
  const lines = await page.evaluate(() => [
    document.querySelector('.line.vertical').style.left,
    document.querySelector('.line.horizontal').style.top
  ]);
  assertEq(lines, ['120px', '90px'], 'crosshair position');
  await page.screenshot({ path: join(shots, 'selector-waiting.png') });

  await page.mouse.down();
  await page.mouse.move(320, 240);
  await until(() => visible(page, '.selection'), 'selection');
  assertEq(await visible(page, '.shade, .hint, .line'), 0, 'selection replaces shade, hint, crosshair');
  // The pixels pressed and released on are both in it.
  assertEq(await page.textContent('.size'), '201 × 151', 'size label');
  await page.screenshot({ path: join(shots, 'selector.png') });
  await page.mouse.up();
  const sent = await until(async () => (await calls(page, 'selection_done')).at(0), 'selection_done');
  assertEq(sent.args, { monitor: 2, x: 120, y: 90, width: 201, height: 151 }, 'selection_done args');
  await context.close();
});

test('selector: a click without movement sends nothing and the waiting view returns', async () => {
  const { page, context } = await open('selector?m=0');
  await page.waitForSelector('.stage');
  await page.mouse.move(50, 60);
  await page.mouse.down();
  await page.mouse.up();
  await until(() => visible(page, '.hint'), 'hint back');
  assertEq(await visible(page, '.shade, .line.vertical, .line.horizontal'), 3, 'shade and crosshair');
  assertEq(await calls(page), [], 'no call');
  await context.close();
});

test('selector: a drag up and to the left gives the same rectangle; no "m" means monitor 0', async () => {
  const { page, context } = await open('selector');
  await page.waitForSelector('.stage');
  await page.mouse.move(320, 240);
  await page.mouse.down();
  await page.mouse.move(120, 90);
  await page.mouse.up();
  const sent = await until(async () => (await calls(page, 'selection_done')).at(0), 'selection_done');
  assertEq(sent.args, { monitor: 0, x: 120, y: 90, width: 201, height: 151 }, 'args');
  await context.close();
});

test('selector: a drag that ends outside the window is sent as it is; the crosshair returns', async () => {
  const { page, context } = await open('selector?m=0', { scale: 1.5 });
  await page.waitForSelector('.stage');
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(-20.2, 650);
  await page.mouse.up();
  const sent = await until(async () => (await calls(page, 'selection_done')).at(0), 'selection_done');
  // The device pixels under the pointer: -20.2 x 1.5 = -30.3 lies in pixel -31.
  assertEq(sent.args, { monitor: 0, x: -31, y: 150, width: 182, height: 826 }, 'args');
  const lines = () =>
    page.evaluate(() => [
      document.querySelector('.line.vertical')?.style.left ?? null,
      document.querySelector('.line.horizontal')?.style.top ?? null
    ]);
  assertEq(await lines(), [null, null], 'no crosshair while the pointer x is negative');
  await page.mouse.move(50, 500);
  await until(async () => (await lines())[0] === '50px', 'crosshair back');
  assertEq(await lines(), ['50px', '500px'], 'crosshair at the pointer, also while busy');
  await context.close();
});

test('selector: a drag from the first pixel to the last takes the whole monitor', async () => {
  // scale, the window in CSS pixels, the centre of the last device pixel
  const rows = [
    [1, 1920, 1080, [1919, 1079]],
    [1.5, 1280, 720, [1919.5 / 1.5, 1079.5 / 1.5]]
  ];
  for (const [scale, width, height, [lastX, lastY]] of rows) {
    const { page, context } = await open('selector?m=0', { scale, width, height });
    await page.waitForSelector('.stage');
    await page.mouse.move(0, 0);
    await page.mouse.down();
    await page.mouse.move(lastX, lastY);
    assertEq(await page.textContent('.size'), '1920 × 1080', `size label at scale ${scale}`);
    await page.mouse.up();
    const sent = await until(async () => (await calls(page, 'selection_done')).at(0), 'selection_done');
    assertEq(sent.args, { monitor: 0, x: 0, y: 0, width: 1920, height: 1080 }, `scale ${scale}`);
    await context.close();
  }
});

test('selector: the 16-pixel limit in physical pixels, width and height apart', async () => {
  const rows = [
    // scale, dx, dy, sent: the pixels from the pressed one to the one under
    // the pointer, both included
    [1, 15, 40, { width: 16, height: 41 }],
    [1, 14, 40, null],
    [1, 40, 14, null],
    [1.5, 10, 40, { width: 16, height: 61 }],
    [1.5, 9.9, 40, null],
    [1.5, 40, 10.4, { width: 61, height: 16 }],
    [1.5, 40, 9.9, null]
  ];
  for (const [scale, dx, dy, want] of rows) {
    const { page, context } = await open('selector?m=0', { scale });
    await page.waitForSelector('.stage');
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(100 + dx, 100 + dy);
    await page.mouse.up();
    await until(() => visible(page, '.hint'), 'waiting view');
    const sent = (await calls(page, 'selection_done')).map((c) => ({ width: c.args.width, height: c.args.height }));
    assertEq(sent, want ? [want] : [], `scale ${scale} drag ${dx} x ${dy}`);
    await context.close();
  }
});

test('selector: Esc cancels also while busy; a right press cancels only when not busy', async () => {
  const { page, context } = await open('selector?m=1', { replies: { selection_done: { pending: true } } });
  await page.waitForSelector('.stage');
  await page.mouse.click(300, 300, { button: 'right' });
  assertEq((await calls(page, 'selection_cancel')).length, 1, 'right press cancels');
  const menuPrevented = await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.stage').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert(menuPrevented, 'context menu prevented');

  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(200, 200);
  await page.mouse.up();
  await until(async () => (await calls(page, 'selection_done')).length === 1, 'busy');
  await page.mouse.click(300, 300, { button: 'right' });
  await page.mouse.move(10, 10);
  await page.mouse.down();
  await page.mouse.move(100, 100);
  await page.mouse.up();
  assertEq((await calls(page, 'selection_cancel')).length, 1, 'right press ignored while busy');
  assertEq((await calls(page, 'selection_done')).length, 1, 'no second drag while busy');
  await page.keyboard.press('Escape');
  assertEq((await calls(page, 'selection_cancel')).length, 2, 'Esc cancels while busy');
  await context.close();
});

test('selector: a failed selection_done goes to the console and the user can drag again', async () => {
  const { page, context, consoleErrors } = await open('selector?m=0', {
    replies: { selection_done: { error: 'selection too small' } }
  });
  await page.waitForSelector('.stage');
  for (let i = 0; i < 2; i++) {
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(200, 220);
    await page.mouse.up();
    await until(async () => (await calls(page, 'selection_done')).length === i + 1, `attempt ${i + 1}`);
  }
  await until(() => consoleErrors.length === 2, 'console errors');
  assert(consoleErrors[0].includes('selection too small'), `console: ${consoleErrors[0]}`);
  assertEq(await visible(page, '.hint'), 1, 'nothing shown');
  await context.close();
});

// ---------------------------------------------------------------- toolbar

const snapshot = (page) =>
  page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const buttons = [...document.querySelectorAll('button')].map((b) => ({
      cls: b.className.replace(/\s*svelte-\S+/g, '').trim(),
      title: b.title,
      disabled: b.disabled,
      pressed: b.getAttribute('aria-pressed'),
      slash: !!b.querySelector('.slash'),
      solid: !!b.querySelector('.solid'),
      text: b.textContent.trim()
    }));
    return {
      time: q('.time')?.textContent ?? null,
      blink: q('.time')?.classList.contains('blink') ?? false,
      fill: q('.fill').style.width,
      error: q('.error')?.textContent ?? null,
      errorTitle: q('.error')?.title ?? null,
      buttons
    };
  });

// The fill's width in device pixels once its transition has ended, to the
// nearest whole one; fails unless it lies within layout's precision (1/64 of
// a CSS pixel) of that.
async function shownFill(page) {
  const width = await page.evaluate(() => {
    const f = document.querySelector('.fill');
    for (const a of f.getAnimations()) a.finish();
    return f.getBoundingClientRect().width * devicePixelRatio;
  });
  assert(Math.abs(width - Math.round(width)) < 0.05, `the fill is ${width} device pixels wide`);
  return Math.round(width);
}

// Everything that could make the page draw again, from a mark on: changes to
// the document (elements, attributes, inline styles, texts), style and layout
// passes (Chromium's own counters), and animations running.
async function watchDrawing(page, context) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const counters = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name).value;
    return { style: get('RecalcStyleCount'), layout: get('LayoutCount') };
  };
  let before;
  return {
    async mark() {
      await page.evaluate(() => {
        for (const a of document.getAnimations()) a.finish();
        window.__mutations?.disconnect();
        window.__changed = [];
        window.__mutations = new MutationObserver((records) =>
          window.__changed.push(...records.map((r) => `${r.type} ${r.target.className ?? r.target.nodeName}`)));
        window.__mutations.observe(document, { subtree: true, attributes: true, characterData: true, childList: true });
      });
      // The finished transitions' last style and layout pass, then a few
      // frames (the page's clock is the test's, the browser's frames are not).
      await page.evaluate(() => document.querySelector('.fill').getBoundingClientRect());
      await new Promise((r) => setTimeout(r, 100));
      before = await counters();
    },
    async since() {
      await new Promise((r) => setTimeout(r, 100));
      const now = await counters();
      const seen = await page.evaluate(() => ({
        changed: window.__changed,
        running: document.getAnimations().length
      }));
      return { ...seen, style: now.style - before.style, layout: now.layout - before.layout };
    }
  };
}

test('toolbar: before the first reply 00:00, an empty track and three switches off', async () => {
  const { page, context } = await openToolbar({ status: { pending: true } });
  const s = await snapshot(page);
  assertEq(s.time, '00:00', 'label');
  assertEq(s.fill, '0%', 'track');
  const switches = s.buttons.filter((b) => b.pressed !== null);
  assertEq(switches.map((b) => [b.title, b.pressed, b.slash, b.cls]), [
    ['System audio is off', 'false', true, 'icon off'],
    ['Microphone is off', 'false', true, 'icon off'],
    ['Webcam is off', 'false', true, 'icon off']
  ], 'switches');
  assertEq(s.buttons.map((b) => b.title), [
    'Cancel', 'Restart', 'Pause', 'Done', 'System audio is off', 'Microphone is off',
    'Choose microphone', 'Webcam is off', 'Choose camera', 'Settings'
  ], 'controls in order');
  await context.close();
});

test('toolbar: the time label and track follow elapsed_ms', async () => {
  const { page, context } = await openToolbar();
  // The fill in whole device pixels: 59,999 ms of 600,000 on a 600-pixel
  // track reach into the 60th pixel.
  for (const [elapsed, label, fill] of [
    [59999, '00:59', '10%'],
    [60000, '01:00', '10%'],
    [187000, '03:07', null],
    [599999, '09:59', null]
  ]) {
    await setReply(page, 'status', { value: statusReply({ elapsed_ms: elapsed }) });
    await page.clock.runFor(100);
    await until(async () => (await snapshot(page)).time === label, `label ${label}`);
    if (fill) assertEq((await snapshot(page)).fill, fill, `fill at ${elapsed}`);
  }
  await setReply(page, 'status', { value: statusReply({ elapsed_ms: 600000, max_ms: 1200000 }) });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === '10:00', 'label 10:00');
  await setReply(page, 'status', { value: statusReply({ state: 'idle', elapsed_ms: 0 }) });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === '00:00', 'idle label');
  await context.close();
});

test('toolbar: uploading shows 46% at 0.456, fills 45.6%, and locks all but Cancel and Settings', async () => {
  const { page, context } = await openToolbar({}, { status: statusReply({ state: 'uploading', progress: 0.456 }) });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === '46%', 'percentage');
  const s = await snapshot(page);
  const enabled = s.buttons.filter((b) => !b.disabled).map((b) => b.title);
  assertEq(enabled, ['Stop uploading', 'Settings'], 'enabled while locked');
  // 45.6 % of 600 pixels is 273.6, in whole pixels 274.
  assertEq(await shownFill(page), 274, 'fill in device pixels');
  await page.screenshot({ path: join(shots, 'toolbar-uploading.png') });
  await context.close();
});

test('toolbar: polls that move the fill less than a device pixel change nothing; the fill ends at the full track', async () => {
  // A device pixel of a 600-pixel track is 1000 ms at scale 1 (P). Each case
  // starts 0.05 P past a whole pixel (just after the edge entered the next
  // one) and polls four times 100 ms apart: the edge moves less than 0.85 P,
  // the time stays in its second. Then one poll a whole P on fills one more
  // pixel.
  for (const scale of [1, 1.25, 2]) {
    const P = 1000 / scale;
    const start = 120000 + 0.05 * P;
    const { page, context } = await openToolbar({ finish_recording: { pending: true } },
      { status: statusReply({ elapsed_ms: start }), scale });
    await until(async () => (await calls(page, 'status')).length === 1, 'first poll');
    const first = 0.2 * 600 * scale + 1;
    assertEq(await shownFill(page), first, `scale ${scale}: the fill at ${start} ms`);
    const drawing = await watchDrawing(page, context);
    await drawing.mark();
    for (let i = 1; i <= 4; i++) {
      await setReply(page, 'status', { value: statusReply({ elapsed_ms: start + 100 * i }) });
      await page.clock.runFor(100);
      await until(async () => (await calls(page, 'status')).length === 1 + i, `poll ${i}`);
    }
    assertEq(await drawing.since(), { changed: [], running: 0, style: 0, layout: 0 },
      `scale ${scale}: four polls within a device pixel`);

    await drawing.mark();
    await setReply(page, 'status', { value: statusReply({ elapsed_ms: start + 400 + P }) });
    await page.clock.runFor(100);
    await until(async () => (await page.evaluate(() => document.getAnimations().length)) === 1, 'the transition');
    assertEq(await shownFill(page), first + 1, `scale ${scale}: one device pixel on`);

    for (const [state, over] of [['recording', { elapsed_ms: 600000 }], ['uploading', { progress: 1 }]]) {
      await setReply(page, 'status', { value: statusReply({ state, ...over }) });
      await page.clock.runFor(100);
      await until(async () => (await snapshot(page)).fill === '100%', `${state}: the full track`);
      const [fill, trackWidth] = await page.evaluate(() => {
        for (const a of document.getAnimations()) a.finish();
        return ['.fill', '.track'].map((q) => document.querySelector(q).getBoundingClientRect().width);
      });
      assertEq(fill, trackWidth, `scale ${scale}, ${state}: the fill ends at the track's end`);
    }
    await context.close();
  }
});

test('toolbar: upload progress below a device pixel changes nothing; a jump is a 0.1 s linear move in whole pixels', async () => {
  for (const scale of [1, 2]) {
    // 25 % and a twentieth of a device pixel: the edge is just inside pixel
    // 150 * scale + 1.
    const pixel = 1 / (600 * scale);
    const start = 0.25 + pixel / 20;
    const opened = await openToolbar({}, { status: statusReply({ state: 'uploading', progress: start }), scale });
    const pg = opened.page;
    await until(async () => (await snapshot(pg)).time === '25%', 'first poll');
    const from = 150 * scale + 1;
    assertEq(await shownFill(pg), from, `scale ${scale}: 25 %`);
    const drawing = await watchDrawing(pg, opened.context);
    await drawing.mark();
    // A tenth of a pixel per poll, as a slow upload moves.
    for (let i = 1; i <= 4; i++) {
      await setReply(pg, 'status', { value: statusReply({ state: 'uploading', progress: start + (i * pixel) / 10 }) });
      await pg.clock.runFor(100);
    }
    await until(async () => (await calls(pg, 'status')).length >= 5, 'four more polls');
    assertEq(await drawing.since(), { changed: [], running: 0, style: 0, layout: 0 },
      `scale ${scale}: progress within a device pixel`);

    // Up to 70.6 % (423.6 pixels at scale 1) and back down (a restarted
    // upload): at each time the pixels the linear path has reached into.
    const to = Math.ceil(0.706 * 600 * scale);
    for (const [progress, label, a, b] of [[0.706, '71%', from, to], [start, '25%', to, from]]) {
      await setReply(pg, 'status', { value: statusReply({ state: 'uploading', progress }) });
      await pg.clock.runFor(100);
      await until(async () => (await snapshot(pg)).time === label, `the move to ${label}`);
      const times = [1, 10, 33, 61, 87, 100];
      const path = await pg.evaluate((times) => {
        const f = document.querySelector('.fill');
        const [move] = f.getAnimations();
        move.pause();
        const widths = times.map((t) => {
          move.currentTime = t;
          return f.getBoundingClientRect().width * devicePixelRatio;
        });
        move.finish();
        return widths;
      }, times);
      const linear = times.map((t) => Math.ceil(a + ((b - a) * t) / 100 - 1e-9));
      assert(path.every((w) => Math.abs(w - Math.round(w)) < 0.05), `whole device pixels: ${path}`);
      assertEq(path.map(Math.round), linear, `scale ${scale}: the fill on its way to ${label}, in device pixels`);
    }
    await opened.context.close();
  }
});

test('toolbar: saving shows "Saving" and locks the controls', async () => {
  const { page, context } = await openToolbar({}, { status: statusReply({ state: 'saving' }) });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === 'Saving', 'label');
  const s = await snapshot(page);
  assertEq(s.buttons.filter((b) => !b.disabled).map((b) => b.title), ['Stop uploading', 'Settings'], 'enabled');
  await context.close();
});

test('toolbar: the finish runs once when elapsed_ms reaches max_ms, recording or paused', async () => {
  for (const state of ['recording', 'paused']) {
    const { page, context } = await openToolbar(
      { finish_recording: { pending: true } },
      { status: statusReply({ state, elapsed_ms: 600000 }) }
    );
    for (let i = 0; i < 5; i++) await page.clock.runFor(100);
    await until(async () => (await calls(page, 'status')).length >= 6, 'polls');
    assertEq((await calls(page, 'finish_recording')).length, 1, `one finish while ${state}`);
    assertEq((await snapshot(page)).time, 'Saving', 'busy label');
    await context.close();
  }
});

test('toolbar: polls every 100 ms; Pause polls at once and shows Resume, the triangle and blinking', async () => {
  const { page, context } = await openToolbar({}, { status: statusReply({ elapsed_ms: 5000 }) });
  await until(async () => (await calls(page, 'status')).length === 1, 'first poll');
  await page.clock.runFor(300);
  await until(async () => (await calls(page, 'status')).length === 4, 'three more polls');
  await setReply(page, 'status', { value: statusReply({ state: 'paused', elapsed_ms: 5000 }) });
  await page.click('button[title="Pause"]');
  await until(async () => (await calls(page, 'status')).length === 5, 'poll after toggle_pause');
  assertEq((await calls(page, 'toggle_pause')).length, 1, 'toggle_pause');
  await until(async () => (await snapshot(page)).blink, 'blinking');
  const s = await snapshot(page);
  const pause = s.buttons[2];
  assertEq([pause.title, pause.solid, s.time], ['Resume', true, '00:05'], 'paused view');
  await context.close();
});

test('toolbar: switches take the reply, menus and cancel are called', async () => {
  const { page, context } = await openToolbar({
    status: { pending: true },
    toggle_system_audio: { value: true },
    toggle_mic: { value: true },
    toggle_camera: { value: true }
  });
  await page.click('button[title="System audio is off"]');
  await page.click('button[title="Microphone is off"]');
  await page.click('button[title="Webcam is off"]');
  await until(async () => (await snapshot(page)).buttons.filter((b) => b.pressed === 'true').length === 3, 'on');
  const s = await snapshot(page);
  assertEq(s.buttons.filter((b) => b.pressed).map((b) => [b.title, b.slash, b.cls]), [
    ['System audio is on', false, 'icon'],
    ['Microphone is on', false, 'icon'],
    ['Webcam is on', false, 'icon']
  ], 'switches on');
  await page.screenshot({ path: join(shots, 'toolbar.png') });
  for (const title of ['Choose microphone', 'Choose camera', 'Settings', 'Cancel']) {
    await page.click(`button[title="${title}"]`);
  }
  const names = (await calls(page)).map((c) => c.cmd).filter((c) => c !== 'status');
  assertEq(names, ['toggle_system_audio', 'toggle_mic', 'toggle_camera', 'mic_menu', 'camera_menu',
    'settings_menu', 'cancel_recording'], 'calls');
  await context.close();
});

test('toolbar: the error row for a failed upload, with and without a text', async () => {
  for (const [error, text] of [['network down', 'network down'], [null, 'Upload failed']]) {
    const { page, context } = await openToolbar({}, { status: statusReply({ state: 'failed', error }) });
    await until(async () => (await snapshot(page)).error, 'error row');
    const s = await snapshot(page);
    assertEq([s.error, s.errorTitle, s.time], [`Upload failed: ${text}`, text, null], 'row');
    assertEq(s.buttons.map((b) => [b.text, b.title]), [
      ['Retry', ''],
      ['Keep the file', 'Copy the file instead and show it in its folder']
    ], 'buttons');
    if (error) await page.screenshot({ path: join(shots, 'toolbar-failed.png') });
    await page.click('text=Keep the file');
    assertEq((await calls(page, 'keep_local')).length, 1, 'keep_local');
    await context.close();
  }
});

test('toolbar: Retry hides the row at once; a second failure brings it back; "cancelled" is never shown', async () => {
  const { page, context } = await openToolbar(
    { retry_upload: { pending: true } },
    { status: statusReply({ state: 'failed', error: 'first' }) }
  );
  await until(async () => (await snapshot(page)).error, 'error row');
  await setReply(page, 'status', { value: statusReply({ state: 'saving' }) });
  await page.click('text=Retry');
  let s = await snapshot(page);
  assertEq([s.error, s.time], [null, 'Saving'], 'row gone at once, busy label');
  assertEq(s.buttons.filter((b) => !b.disabled).map((b) => b.title), ['Stop uploading', 'Settings'], 'locked');
  await setReply(page, 'status', { value: statusReply({ state: 'uploading', progress: 0.25 }) });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === '25%', 'percentage while retrying');
  await settle(page, 'retry_upload', { error: 'second' });
  await until(async () => (await snapshot(page)).error === 'Upload failed: second', 'second failure');

  await setReply(page, 'status', { value: statusReply({ state: 'uploading', progress: 0.5 }) });
  await page.click('text=Retry');
  await settle(page, 'retry_upload', { error: 'cancelled' });
  await page.clock.runFor(100);
  await until(async () => (await snapshot(page)).time === '50%', 'controls back');
  assertEq((await snapshot(page)).error, null, 'cancelled not shown');
  await context.close();
});

test('toolbar: finish and restart failures in the error row ("cancelled" shown only for restart)', async () => {
  const rows = [
    ['finish_recording', 'Done', 'disk full', 'Upload failed: disk full'],
    ['finish_recording', 'Done', 'cancelled', null],
    ['restart_recording', 'Restart', 'cancelled', 'Upload failed: cancelled'],
    ['restart_recording', 'Restart', 'could not start', 'Upload failed: could not start']
  ];
  for (const [cmd, title, error, shown] of rows) {
    const { page, context } = await openToolbar({ [cmd]: { error } });
    await page.click(`button[title="${title}"]`);
    await until(async () => (await calls(page, cmd)).length === 1, cmd);
    await page.clock.runFor(100);
    if (shown) await until(async () => (await snapshot(page)).error === shown, shown);
    else {
      await until(async () => (await snapshot(page)).time === '00:00', 'not busy');
      assertEq((await snapshot(page)).error, null, `${cmd} ${error}`);
    }
    await context.close();
  }
});

test('toolbar: a capture that ended shows why, with Save and Discard in place of the controls', async () => {
  const stopped = statusReply({ state: 'stopped', elapsed_ms: 9400, error: 'writing the video file: No space left on device' });
  const { page, context } = await openToolbar({ finish_recording: { pending: true } }, { status: stopped });
  await until(async () => (await snapshot(page)).error, 'stopped row');
  let s = await snapshot(page);
  assertEq([s.error, s.errorTitle, s.time, s.blink],
    ['Recording stopped: writing the video file: No space left on device',
      'writing the video file: No space left on device', '00:09', false], 'row');
  assertEq(s.buttons.map((b) => [b.text, b.title]), [
    ['Save', 'Save and share what was recorded'],
    ['Discard', 'Delete what was recorded']
  ], 'buttons');
  await page.screenshot({ path: join(shots, 'toolbar-stopped.png') });
  await page.click('text=Discard');
  assertEq((await calls(page, 'cancel_recording')).length, 1, 'cancel_recording');
  await page.click('text=Save');
  await until(async () => (await calls(page, 'finish_recording')).length === 1, 'finish_recording');
  s = await snapshot(page);
  assertEq([s.error, s.time], [null, 'Saving'], 'saving while the finish runs');
  await settle(page, 'finish_recording', { error: 'could not finish the video file: No space left on device' });
  await until(async () => (await snapshot(page)).error ===
    'Upload failed: could not finish the video file: No space left on device', 'finish failure');
  await context.close();
});

test('toolbar: drag regions are the panel, the row and the time label only', async () => {
  const { page, context } = await openToolbar();
  const marked = await page.evaluate(() =>
    [...document.querySelectorAll('[data-drag-region]')].map((e) => e.className.replace(/\s*svelte-\S+/g, '').trim())
  );
  assertEq(marked, ['panel', 'row', 'time'], 'marked elements');
  await context.close();
});

// ---------------------------------------------------------------- webcam

// A fake media layer: cameras listed in order, the first is the default.
// window.__media.fail holds device ids (or "*") whose opening fails.
function fakeMedia() {
  const params = new URLSearchParams(location.hash.slice(1));
  window.__media = {
    devices: JSON.parse(params.get('devices') ?? '[]'),
    fail: JSON.parse(params.get('fail') ?? '[]'),
    opened: [],
    stopped: [],
    listed: 0
  };
  const m = window.__media;
  Object.defineProperty(navigator, 'mediaDevices', {
    value: {
      async enumerateDevices() {
        m.listed++;
        return m.devices.map((d) => ({ kind: 'videoinput', deviceId: d.id, label: d.label, groupId: '' }))
          .concat([{ kind: 'audioinput', deviceId: 'mic1', label: 'Integrated Microphone', groupId: '' }]);
      },
      async getUserMedia(c) {
        const id = c.video?.deviceId?.exact ?? m.devices[0]?.id;
        m.opened.push({ id, exact: !!c.video?.deviceId, audio: c.audio, video: c.video });
        if (!id || m.fail.includes(id) || m.fail.includes('*')) throw new DOMException('no camera', 'NotFoundError');
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        canvas.getContext('2d').fillRect(0, 0, 64, 64);
        const stream = canvas.captureStream(1);
        for (const t of stream.getTracks()) {
          t.getSettings = () => ({ deviceId: id });
          const stop = t.stop.bind(t);
          t.stop = () => {
            m.stopped.push(id);
            stop();
          };
        }
        return stream;
      }
    }
  });
}

const CAMS = [
  { id: 'cam-a', label: 'Integrated Camera (04f2:b6dd)' },
  { id: 'cam-b', label: 'Logitech BRIO' },
  { id: 'cam-c', label: 'Logitech C920' }
];

async function openCamera(device, { fail = [], devices = CAMS } = {}) {
  const query = device === undefined ? '' : `?device=${device}`;
  const hash = `#devices=${encodeURIComponent(JSON.stringify(devices))}&fail=${encodeURIComponent(JSON.stringify(fail))}`;
  const opened = await openPage(browser, `${server.url}camera${query}${hash}`, { init: fakeMedia, width: 198, height: 198 });
  await opened.page.waitForSelector('.bubble');
  return opened;
}

const media = (page) => page.evaluate(() => ({ ...window.__media, devices: undefined }));
const settled = (page) =>
  until(() => page.evaluate(() => !!document.querySelector('.off') || !!document.querySelector('video')?.srcObject), 'camera settled');

test('webcam: the opening rules', async () => {
  const rows = [
    // device, fail, opened ids (exact?), stopped, shows
    [undefined, [], [['cam-a', false]], [], 'video', 0],
    ['', [], [['cam-a', false]], [], 'video', 0],
    ['Nikon', [], [['cam-a', false]], [], 'video', 1],
    ['Integrated', [], [['cam-a', false]], [], 'video', 1],
    ['Logitech', [], [['cam-a', false], ['cam-b', true]], ['cam-a'], 'video', 1],
    ['Logitech%20C9', [], [['cam-a', false], ['cam-c', true]], ['cam-a'], 'video', 1],
    ['logitech', [], [['cam-a', false]], [], 'video', 1],
    ['Logitech%20C9', ['cam-c'], [['cam-a', false], ['cam-c', true]], ['cam-a'], 'off', 1],
    ['', ['*'], [['cam-a', false]], [], 'off', 0]
  ];
  for (const [device, fail, opened, stopped, shows, listed] of rows) {
    const { page, context } = await openCamera(device, { fail });
    await settled(page);
    const m = await media(page);
    const what = `device=${device} fail=${fail}`;
    assertEq(m.opened.map((o) => [o.id, o.exact]), opened, `opened, ${what}`);
    assertEq(m.stopped, stopped, `stopped, ${what}`);
    assertEq(m.listed, listed, `enumerateDevices, ${what}`);
    for (const o of m.opened) {
      assertEq([o.audio, o.video.width, o.video.height, o.video.frameRate], [false, { ideal: 720 }, { ideal: 720 }, { ideal: 30 }], 'constraints');
    }
    assertEq(await visible(page, shows === 'video' ? 'video' : '.off'), 1, `shows ${shows}, ${what}`);
    await context.close();
  }
});

test('webcam: a percent-encoded name with a Latin accent is decoded before matching', async () => {
  const devices = [CAMS[0], { id: 'cam-e', label: 'Caméra (USB)' }];
  const { page, context } = await openCamera('Cam%C3%A9ra%20%28', { devices });
  await settled(page);
  assertEq((await media(page)).opened.map((o) => o.id), ['cam-a', 'cam-e'], 'opened');
  await context.close();
});

test('webcam: the mirrored picture, the "No camera" sign, the grip and double clicks', async () => {
  const { page, context } = await openCamera('');
  await settled(page);
  const look = await page.evaluate(() => {
    const v = getComputedStyle(document.querySelector('video'));
    const b = getComputedStyle(document.querySelector('.bubble'));
    const g = document.querySelector('.grip');
    return {
      video: [v.transform, v.objectFit],
      attrs: ['autoplay', 'playsInline', 'muted'].map((k) => document.querySelector('video')[k]),
      bubble: [b.borderRadius, b.borderTopWidth, b.borderTopStyle, b.borderTopColor, b.backgroundColor, b.top, b.left],
      grip: [g.title, g.hasAttribute('data-drag-region'), getComputedStyle(g).cursor]
    };
  });
  assertEq(look.video, ['matrix(-1, 0, 0, 1, 0, 0)', 'cover'], 'mirrored video');
  assertEq(look.attrs, [true, true, true], 'video attributes');
  assertEq(look.bubble, ['50%', '4px', 'solid', 'rgb(255, 255, 255)', 'rgb(26, 26, 26)', '9px', '9px'], 'bubble');
  assertEq(look.grip, ['Drag to move, double-click to resize', true, 'grab'], 'grip');
  await page.dblclick('.grip');
  await page.dblclick('.bubble', { position: { x: 5, y: 90 } });
  assertEq((await calls(page, 'camera_resize')).length, 2, 'one camera_resize per double click');
  await context.close();

  const failed = await openCamera('', { fail: ['*'] });
  await settled(failed.page);
  const sign = await failed.page.evaluate(() => {
    const off = document.querySelector('.off');
    const s = getComputedStyle(off);
    return [off.textContent.trim(), s.color, s.fontWeight, s.fontSize, off.querySelector('svg').getAttribute('width'),
      !!off.querySelector('path.slash[d="M3 3l18 18"]'), getComputedStyle(off.querySelector('.slash')).stroke];
  });
  assertEq(sign, ['No camera', 'rgb(187, 187, 187)', '600', '13px', '34', true, 'rgb(255, 90, 54)'], 'sign');
  await failed.page.screenshot({ path: join(shots, 'camera-off.png') });
  await failed.context.close();
});

// ---------------------------------------------------------------- border

test('border: a 2px dashed accent outline filling the window', async () => {
  for (const [width, height] of [[1926, 1086], [300, 200]]) {
    const { page, context } = await open('border', { width, height });
    await page.waitForSelector('.border');
    const s = await page.evaluate(() => {
      const el = document.querySelector('.border');
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return [cs.position, cs.boxSizing, cs.borderTopWidth, cs.borderTopStyle, cs.borderTopColor,
        cs.borderLeftStyle, r.width, r.height, el.childElementCount];
    });
    assertEq(s, ['fixed', 'border-box', '2px', 'dashed', 'rgb(255, 90, 54)', 'dashed', width, height, 0], `border ${width}x${height}`);
    await context.close();
  }
});

// ---------------------------------------------------------------- held pages

// The bridge of a page loaded ahead of time: `opened` resolves only when
// the test calls window.__open(); drawn() is counted, with whether the
// page's view was in the document at that moment.
function heldBridge() {
  let open;
  const bridge = window.__VANTREL__;
  bridge.opened = new Promise((resolve) => (open = resolve));
  window.__open = () => open();
  window.__drawn = [];
  bridge.drawn = () => window.__drawn.push(document.body.querySelector('div') !== null);
}

test('held pages draw their first view, call nothing and open no camera until the hand-out', async () => {
  const rows = [
    // path, view, what the page does once handed out
    ['selector?m=0', '.stage', null],
    ['toolbar', '.panel', 'status'],
    ['border', '.border', null],
    ['camera', '.bubble', 'camera']
  ];
  for (const [path, view, started] of rows) {
    const init = `(${fakeMedia})(); (${heldBridge})();`;
    const { page, context } = await openPage(browser, `${server.url}${path}#devices=${encodeURIComponent(JSON.stringify(CAMS))}`,
      { init, clock: true, width: 600, height: 400, replies: { status: { value: statusReply() } } });
    await page.waitForSelector(view);
    await until(() => page.evaluate(() => window.__drawn.length > 0), `${path}: drawn()`);
    await page.clock.runFor(2000);
    const held = await page.evaluate(() => ({ calls: window.__calls.length, cameras: window.__media.opened.length,
      drawn: window.__drawn }));
    assertEq(held, { calls: 0, cameras: 0, drawn: [true] }, `${path} while held`);
    if (path === 'toolbar') {
      const s = await snapshot(page);
      assertEq([s.time, s.fill], ['00:00', '0%'], 'the held toolbar shows the first view');
    }

    await page.evaluate(() => window.__open());
    if (started === 'status') {
      await until(async () => (await calls(page, 'status')).length === 1, 'the first poll at the hand-out');
      await page.clock.runFor(300);
      assertEq((await calls(page, 'status')).length, 4, 'polls every 100 ms from the hand-out');
    } else if (started === 'camera') {
      await until(() => page.evaluate(() => window.__media.opened.length === 1), 'the camera opens at the hand-out');
    } else {
      await page.clock.runFor(500);
      assertEq((await calls(page)).length, 0, `${path} calls nothing by itself`);
    }
    assertEq(await page.evaluate(() => window.__drawn.length), 1, `${path}: drawn() once`);
    await context.close();
  }
});

// ---------------------------------------------------------------- run

async function main() {
  server = await serve(root);
  const launched = await launch();
  browser = launched.browser;
  let passed = 0;
  let failed = 0;
  const only = process.argv[2];
  for (const c of cases) {
    if (only && !c.name.includes(only)) continue;
    try {
      await c.fn();
      passed++;
      console.log(`ok    ${c.name}`);
    } catch (err) {
      failed++;
      console.log(`FAIL  ${c.name}\n      ${String(err?.stack ?? err).split('\n').slice(0, 3).join('\n      ')}`);
    }
  }
  await launched.close();
  server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  console.log('0 passed, 1 failed');
  process.exit(1);
});
