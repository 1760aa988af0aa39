// SPDX-License-Identifier: MIT
// The page in a real browser: headless Chromium (the CHROMIUM setting, else chromium on
// PATH), driven by puppeteer-core, on the web build as `cmake --install` installs it,
// served by Python's http.server on 127.0.0.1 as scripts/web.sh serves it. What the page plays is taken
// from its worklet's output, either through an OfflineAudioContext or, as it plays, by a
// recorder node that the test adds behind the player node, and compared with the native
// library's frames.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import puppeteer from 'puppeteer-core';

import {
    assertSameFrames,
    BUILTIN_MODULE,
    CMAKE,
    CORPUS_MODULES,
    nativeFrames,
    NO_CORPUS,
    textFiles,
    WASM_BUILD,
    WEB_DIR,
    WORK_DIR,
} from './support.mjs';

// The flags that Chromium needs on a machine without a network beyond this one; without
// a sandbox only as root, where it does not start with one.
const CHROMIUM_FLAGS = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // As a user's browser: no sound before a gesture.
    '--autoplay-policy=user-gesture-required',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
];
const SCREENSHOT = join(WORK_DIR, 'web-page.png');
const INSTALL_PREFIX = join(WORK_DIR, 'install');
// What the install holds, and where: the page's folder, whole.
const SITE = join(INSTALL_PREFIX, 'share', 'modplayer', 'web');
const SITE_FILES = [
    'builtin.mod',
    'index.html',
    'modplayer-node.js',
    'modplayer-worklet.js',
    'modplayer.js',
    'modplayer.wasm',
    'page.js',
];
// The window's status lines and key help, at their places in its client area.
const WINDOW_LINES = [
    { y: 60, id: 'position' },
    { y: 80, id: 'channels' },
    { y: 120, text: 'Hit [Y] to load, [ASDFGHJK] to mute chan 0..7, [L] for linear interpolation' },
    { y: 140, text: 'Left click to play, Right click to pause, [Left Arrow] to fast forward' },
    { y: 160, text: 'If it crashes, just load something different :D ...' },
];
// The library mixes in steps of this many frames: a setting acts from the next step.
const MIX_STEP = 960;
// One press of the Left arrow skips this many frames, as in the window.
const FAST_FORWARD_FRAMES = 48000;

// A recorder node for the page's context, added behind the player node: it keeps every
// render quantum that reaches it as 16-bit samples (the player's 16-bit samples / 32768,
// turned back) with the context's frame of each. Asked { since: contextFrame }, it answers
// with the frames that it holds from that quantum on (from its first with null), and asked
// { take: true }, with all of them. Both nodes are processed in the same quanta, but not
// in every quantum of the context: Chromium skips a few as a context starts, so the
// quanta recorded follow the player's frames, not the context's.
const RECORDER = `
class Recorder extends AudioWorkletProcessor {
    constructor() {
        super();
        this.blocks = [];
        this.contextFrames = [];
        this.frames = 0;
        this.port.onmessage = ({ data }) => {
            if (data.take) {
                const samples = new Int16Array(2 * this.frames);
                this.blocks.forEach((block, k) => samples.set(block, 256 * k));
                this.port.postMessage({ contextFrames: this.contextFrames, samples }, [samples.buffer]);
            } else {
                const quantum = data.since === null ? 0 : this.contextFrames.indexOf(data.since);
                this.port.postMessage({ frames: quantum < 0 ? 0 : this.frames - 128 * quantum });
            }
        };
    }
    process(inputs) {
        const [left, right] = inputs[0].length ? inputs[0] : [new Float32Array(128), new Float32Array(128)];
        this.contextFrames.push(currentFrame);
        const block = new Int16Array(2 * left.length);
        const sample = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
        for (let k = 0; k < left.length; ++k) {
            block[2 * k] = sample(left[k]);
            block[2 * k + 1] = sample(right[k]);
        }
        this.blocks.push(block);
        this.frames += left.length;
        return true;
    }
}
registerProcessor('recorder', Recorder);
`;

let server;
let origin;
let browser;
let profile;

function chromium() {
    const name = process.env.CHROMIUM || 'chromium';
    return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', name], { encoding: 'utf8' }).trim();
}

// Python's http.server on a free port of 127.0.0.1, serving the installed page.
function startServer() {
    const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', SITE], {
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let log = '';
    child.stderr.on('data', (data) => (log += data));
    return new Promise((resolve, reject) => {
        child.stdout.on('data', (data) => {
            const port = /port (\d+)/.exec(String(data));
            if (port) resolve({ child, origin: `http://127.0.0.1:${port[1]}` });
        });
        child.on('exit', (code) => reject(new Error(`http.server ended (${code}): ${log}`)));
    });
}

before(async () => {
    rmSync(INSTALL_PREFIX, { recursive: true, force: true });
    execFileSync(CMAKE, ['--install', WASM_BUILD, '--prefix', INSTALL_PREFIX], { stdio: 'ignore' });
    ({ child: server, origin } = await startServer());
    profile = mkdtempSync(join(tmpdir(), 'modplayer-chromium-'));
    browser = await puppeteer.launch({
        executablePath: chromium(),
        headless: true,
        userDataDir: profile,
        args: CHROMIUM_FLAGS,
    });
});

after(async () => {
    await browser?.close();
    server?.kill();
    if (profile) rmSync(profile, { recursive: true, force: true });
});

// A new tab with the page, loaded and its built-in module open; `problems` collects every
// console error, uncaught error, failed request, error status and request that goes
// elsewhere than the page's folder.
async function openPage() {
    const page = await browser.newPage();
    const problems = [];
    page.on('console', (message) => {
        if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    page.on('requestfailed', (request) => problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
    // Everything from the page's own folder: nothing from elsewhere.
    page.on('request', (request) => {
        const url = request.url();
        if (!url.startsWith(`${origin}/`) && !/^(data|blob):/.test(url)) problems.push(`from elsewhere: ${url}`);
    });
    page.on('response', (response) => {
        if (response.status() >= 400) problems.push(`status ${response.status()}: ${response.url()}`);
    });
    await page.goto(`${origin}/`);
    // The page module's evaluation ends once the built-in module is open.
    await page.evaluate(() => import('./page.js'));
    return { page, problems };
}

// Adds the recorder behind the page's player node, and records the player's 'started'
// and 'applied' events, before anything plays.
async function addRecorder(page) {
    await page.evaluate(async (source) => {
        const { context, player } = await import('./page.js');
        await context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
        const recorder = new AudioWorkletNode(context, 'recorder', { numberOfInputs: 1, numberOfOutputs: 1 });
        player.node.connect(recorder);
        recorder.connect(context.destination);
        // The recorder's answers in the order asked.
        const answers = [];
        recorder.port.onmessage = ({ data }) => answers.shift()(data);
        const ask = (question) =>
            new Promise((resolve) => {
                answers.push(resolve);
                recorder.port.postMessage(question);
            });
        window.test = { ask, starts: [], applied: [] };
        player.addEventListener('started', ({ detail }) => window.test.starts.push(detail));
        player.addEventListener('applied', ({ detail }) => window.test.applied.push(detail));
    }, RECORDER);
}

// Waits until the recorder holds `frames` frames from the quantum at the context's frame
// `since` on, or from its first (the music plays in real time).
async function recordUntil(page, frames, since = null) {
    const holds = async (frames, since) => (await window.test.ask({ since })).frames >= frames;
    await page.waitForFunction(holds, { polling: 20, timeout: 120000 }, frames, since);
}

// What the recorder holds: { contextFrames (of each quantum), samples }.
async function takeRecording(page) {
    const { contextFrames, samples } = await page.evaluate(async () => {
        const { contextFrames, samples } = await window.test.ask({ take: true });
        const bytes = new Uint8Array(samples.buffer);
        let binary = '';
        for (let at = 0; at < bytes.length; at += 0x8000)
            binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
        return { contextFrames, samples: btoa(binary) };
    });
    const bytes = Buffer.from(samples, 'base64');
    return { contextFrames, samples: new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2) };
}

// The recording from the quantum at the context's frame `contextFrame` on.
function from(recording, contextFrame) {
    const quantum = recording.contextFrames.indexOf(contextFrame);
    assert.ok(quantum >= 0, `no quantum at the context's frame ${contextFrame} in the recording`);
    return recording.samples.subarray(2 * 128 * quantum);
}

const textOf = (page, id) => page.$eval(`#${id}`, (element) => element.textContent);
// The lines that the page shows as the program's console.
const consoleLines = (page) => page.$$eval('#console > div', (lines) => lines.map((line) => line.textContent));
const sampleRate = (page) => page.evaluate(async () => (await import('./page.js')).context.sampleRate);

// Starts the music with a left click in the window's client area.
async function clickWindow(page, button = 'left') {
    const client = await page.$('#client');
    await client.click({ button, offset: { x: 250, y: 250 } });
}

describe('the page', () => {
    test("cmake --install puts the page's folder under share/modplayer/web, as built", () => {
        assert.deepEqual(readdirSync(SITE).sort(), SITE_FILES);
        for (const file of SITE_FILES)
            assert.ok(readFileSync(join(SITE, file)).equals(readFileSync(join(WEB_DIR, file))), file);
    });

    test('loads with no console error and no failed request, the built-in module ready', async () => {
        const { page, problems } = await openPage();
        // Each line at its place in the window's client area, blanks and all.
        const lines = await page.$$eval('#client .line', (lines) =>
            Object.fromEntries(lines.map((line) => [line.offsetTop, line.textContent])),
        );
        assert.deepEqual(lines, {
            10: '',
            60: 'ord=0   row=0    ',
            80: 'numchannels=8     interp=N     ',
            ...Object.fromEntries(WINDOW_LINES.filter((line) => line.text).map(({ y, text }) => [y, text])),
        });
        const [firstLine, ...otherLines] = await consoleLines(page);
        assert.equal(firstLine, 'sample[ 1] = lantern kick\t\tlen=640');
        assert.equal(otherLines.length, 30);
        const state = () => page.evaluate(async () => (await import('./page.js')).context.state);
        assert.equal(await state(), 'suspended');
        const note = () => page.$eval('#note', (note) => (note.hidden ? null : note.textContent));
        assert.match(await note(), /^Click in the window or press a key to start the music\./);
        await clickWindow(page);
        assert.equal(await note(), null);
        await page.waitForFunction(() => document.getElementById('indicator').textContent !== '');
        assert.equal(await state(), 'running');
        await clickWindow(page, 'right');
        assert.equal(await state(), 'suspended');
        assert.deepEqual(problems, []);
        await page.close();
    });

    for (const rate of [48000, 44100]) {
        test(`the worklet through an OfflineAudioContext at ${rate}: 10 s of the native frames`, async () => {
            const { page, problems } = await openPage();
            const seconds = 10;
            const samples = await page.evaluate(
                async (rate, seconds) => {
                    const { PlayerNode } = await import('./modplayer-node.js');
                    const context = new OfflineAudioContext(2, seconds * rate, rate);
                    const player = await PlayerNode.create(context);
                    player.connect(context.destination);
                    await player.open(await (await fetch('builtin.mod')).arrayBuffer());
                    const rendered = await context.startRendering();
                    const [left, right] = [rendered.getChannelData(0), rendered.getChannelData(1)];
                    const samples = new Int16Array(2 * rendered.length);
                    const sample = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
                    for (let k = 0; k < rendered.length; ++k) {
                        samples[2 * k] = sample(left[k]);
                        samples[2 * k + 1] = sample(right[k]);
                    }
                    const bytes = new Uint8Array(samples.buffer);
                    let binary = '';
                    for (let at = 0; at < bytes.length; at += 0x8000)
                        binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
                    return btoa(binary);
                },
                rate,
                seconds,
            );
            const bytes = Buffer.from(samples, 'base64');
            const frames = seconds * rate;
            const output = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
            assertSameFrames(output, nativeFrames(BUILTIN_MODULE, { rate, frames }), `offline at ${rate}`);
            assert.deepEqual(problems, []);
            await page.close();
        });
    }

    test('A and L change the output as --mute 1 and -i do, from the next step of the mix', async () => {
        const { page, problems } = await openPage();
        const rate = await sampleRate(page);
        await addRecorder(page);
        await clickWindow(page);
        await recordUntil(page, rate / 2);
        await page.keyboard.press('KeyA');
        await page.waitForFunction(() => window.test.applied.length === 1);
        const muted = await page.evaluate(() => window.test.applied[0].frame);
        await recordUntil(page, rate);
        await page.keyboard.press('KeyL');
        await page.waitForFunction(() => window.test.applied.length === 2);
        const interpolated = await page.evaluate(() => window.test.applied[1].frame);
        await page.waitForFunction(() => document.getElementById('channels').textContent.includes('interp=Y'));
        await recordUntil(page, 2 * rate);

        const [start] = await page.evaluate(() => window.test.starts);
        const output = from(await takeRecording(page), start.contextFrame);
        const frames = output.length / 2;
        const native = (settings) => nativeFrames(BUILTIN_MODULE, { rate, frames, ...settings });
        const steps = [
            { from: 0, frames: native({}), what: 'before A' },
            { from: Math.ceil(muted / MIX_STEP) * MIX_STEP, frames: native({ muteMask: 1 }), what: 'after A' },
            {
                from: Math.ceil(interpolated / MIX_STEP) * MIX_STEP,
                frames: native({ muteMask: 1, interpolation: true }),
                what: 'after A and L',
            },
        ];
        assert.ok(steps[1].from > 0 && steps[2].from > steps[1].from && frames > steps[2].from);
        steps.forEach((step, k) => {
            const end = 2 * (steps[k + 1]?.from ?? frames);
            assertSameFrames(
                output.subarray(2 * step.from, end),
                step.frames.subarray(2 * step.from, end),
                step.what,
                step.from,
            );
        });
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('the Left arrow moves the song on by 48,000 frames', async () => {
        const { page, problems } = await openPage();
        const rate = await sampleRate(page);
        await addRecorder(page);
        await clickWindow(page);
        await recordUntil(page, rate / 2);
        await page.keyboard.press('ArrowLeft');
        await page.waitForFunction(() => window.test.applied.length === 1);
        const skipped = FAST_FORWARD_FRAMES;
        const pressed = (await page.evaluate(() => window.test.applied[0].frame)) - skipped;
        await recordUntil(page, pressed + rate);

        const [start] = await page.evaluate(() => window.test.starts);
        const output = from(await takeRecording(page), start.contextFrame);
        const frames = output.length / 2;
        const native = nativeFrames(BUILTIN_MODULE, { rate, frames: frames + skipped });
        assertSameFrames(output.subarray(0, 2 * pressed), native.subarray(0, 2 * pressed), 'before the key');
        assertSameFrames(output.subarray(2 * pressed), native.subarray(2 * (pressed + skipped)), 'after it', pressed);
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a corpus module chosen with the Y key plays from its start', { skip: NO_CORPUS }, async () => {
        const { page, problems } = await openPage();
        const rate = await sampleRate(page);
        const module = CORPUS_MODULES[0];
        await addRecorder(page);
        await clickWindow(page);
        await recordUntil(page, rate / 4);
        // The picker is taken over before the key: sent together, the key may open the
        // picker before the browser has been told to hand it to the test.
        const client = await page.createCDPSession();
        await client.send('Page.enable');
        await client.send('Page.setInterceptFileChooserDialog', { enabled: true });
        const opened = new Promise((resolve) => client.once('Page.fileChooserOpened', resolve));
        await page.keyboard.press('KeyY');
        const { backendNodeId } = await opened;
        await client.send('DOM.setFileInputFiles', { files: [module], backendNodeId });
        await page.waitForFunction(() => window.test.starts.length === 2);
        const [builtin, loaded] = await page.evaluate(() => window.test.starts);
        await recordUntil(page, 3 * rate, loaded.contextFrame);

        const recording = await takeRecording(page);
        const quanta = recording.contextFrames;
        const builtinQuanta = quanta.indexOf(loaded.contextFrame) - quanta.indexOf(builtin.contextFrame);
        const before = from(recording, builtin.contextFrame).subarray(0, 2 * 128 * builtinQuanta);
        assertSameFrames(
            before,
            nativeFrames(BUILTIN_MODULE, { rate, frames: before.length / 2 }),
            'the built-in module',
        );
        const output = from(recording, loaded.contextFrame).subarray(0, 2 * 3 * rate);
        assertSameFrames(output, nativeFrames(module, { rate, frames: 3 * rate }), basename(module));

        const lines = await consoleLines(page);
        assert.ok(lines.includes(`File to be loaded: ${basename(module)}`));
        assert.ok(lines.includes(`reported len = ${statSync(module).size}`));
        await page.waitForFunction(() => document.getElementById('channels').textContent.startsWith('numchannels=4 '));
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a text file dropped on the page: its reason shown, the built-in module playing on', async () => {
        const { page, problems } = await openPage();
        const rate = await sampleRate(page);
        const [{ path, reason }] = textFiles();
        await addRecorder(page);
        await clickWindow(page);
        await recordUntil(page, rate / 4);
        const dropped = { items: [], files: [path], dragOperationsMask: 1 };
        const client = await page.createCDPSession();
        for (const type of ['dragEnter', 'dragOver', 'drop'])
            await client.send('Input.dispatchDragEvent', { type, x: 200, y: 200, data: dropped });
        const refusal = `Could not load ${basename(path)}: ${reason}`;
        await page.waitForFunction((text) => document.querySelector('.refused')?.textContent === text, {}, refusal);
        const recorded = await page.evaluate(async () => (await window.test.ask({ since: null })).frames);
        await recordUntil(page, recorded + rate);

        const [start, ...others] = await page.evaluate(() => window.test.starts);
        assert.deepEqual(others, []);
        const output = from(await takeRecording(page), start.contextFrame);
        assertSameFrames(
            output,
            nativeFrames(BUILTIN_MODULE, { rate, frames: output.length / 2 }),
            'the built-in module',
        );
        assert.equal(await textOf(page, 'channels'), 'numchannels=8     interp=N     ');
        assert.deepEqual(problems, []);
        await page.close();
    });

    test('a screenshot shows the status lines and the key help in the window', async () => {
        const { page, problems } = await openPage();
        await clickWindow(page);
        await page.waitForFunction(() => document.getElementById('indicator').textContent !== '');
        await page.screenshot({ path: SCREENSHOT });
        const client = await page.$eval('#client', (element) => {
            const { left, top } = element.getBoundingClientRect();
            return { left: Math.round(left), top: Math.round(top) };
        });
        // Dark pixels in each band of 16 rows of the window's client area, between x 10
        // and 500: read from the PNG file by the browser's own decoder.
        const png = readFileSync(SCREENSHOT).toString('base64');
        const dark = await page.evaluate(
            async (png, client) => {
                const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
                const canvas = new OffscreenCanvas(image.width, image.height);
                const context = canvas.getContext('2d');
                context.drawImage(image, 0, 0);
                const { data } = context.getImageData(client.left, client.top, 500, 352);
                const bands = [];
                for (let y = 0; y < 352; ++y) {
                    let count = 0;
                    for (let x = 10; x < 500; ++x) {
                        const at = 4 * (y * 500 + x);
                        if (data[at] + data[at + 1] + data[at + 2] < 3 * 128) ++count;
                    }
                    bands[y >> 4] = (bands[y >> 4] ?? 0) + count;
                }
                return bands;
            },
            png,
            client,
        );
        // Text in the bands of the indicator (y 10), the two status lines and the three
        // help lines; none elsewhere.
        const lineBands = new Set([
            0,
            1,
            ...WINDOW_LINES.map(({ y }) => y >> 4),
            ...WINDOW_LINES.map(({ y }) => (y + 13) >> 4),
        ]);
        dark.forEach((count, band) => {
            if (lineBands.has(band)) return;
            assert.equal(count, 0, `dark pixels in rows ${16 * band} to ${16 * band + 15} of the window`);
        });
        for (const { y } of WINDOW_LINES) assert.ok(dark[y >> 4] + dark[(y + 13) >> 4] > 100, `no text at y ${y}`);
        assert.ok(dark[0] + dark[1] > 5, 'no buffer indicator');
        assert.deepEqual(problems, []);
        await page.close();
    });
});
