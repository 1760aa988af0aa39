// SPDX-License-Identifier: MIT
// Render speed of the WebAssembly library in headless Chromium and in Node.js against
// the native library (library_speed), on the same modules and this machine: the best
// of RUNS renders of SECONDS of song at 48,000 frames/s in blocks of 4,096 frames, each
// from a new handle, plain and interpolated. Chromium needs the npm packages of
// tests/web (npm ci --prefix tests/web).
//
//   node bench/web_bench.mjs LIBRARY_SPEED WASM_BUILD [MODULE...]   (default: the built-in module)
//   SECONDS (default 600) and RUNS (default 5) in the environment
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [nativeSpeed, wasmBuild, ...given] = process.argv.slice(2);
if (!nativeSpeed || !wasmBuild) {
    console.error('usage: node bench/web_bench.mjs LIBRARY_SPEED WASM_BUILD [MODULE...]');
    process.exit(2);
}
const modules = given.length ? given : [new URL('../data/builtin.mod', import.meta.url).pathname];
const webDir = join(wasmBuild, 'site');
const SECONDS = Number(process.env.SECONDS ?? 600);
const RUNS = Number(process.env.RUNS ?? 5);
const RATE = 48000;
const BLOCK = 4096;
const FRAMES = Math.ceil((SECONDS * RATE) / BLOCK) * BLOCK;

// The same loop in Node.js and in the page: the best of `runs` renders, in frames/s.
async function measure(modplayerUrl, bytes, interpolation, frames, block, runs) {
    const { open } = await import(modplayerUrl);
    let best = 0;
    for (let run = 0; run < runs; ++run) {
        const player = await open(bytes, { rate: 48000 });
        player.interpolation = interpolation;
        const samples = new Int16Array(2 * block);
        const start = performance.now();
        for (let done = 0; done < frames; done += block) player.render(samples);
        best = Math.max(best, frames / ((performance.now() - start) / 1000));
        player.close();
    }
    return best;
}

async function startServer() {
    const child = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', webDir], {
        stdio: ['ignore', 'pipe', 'ignore'],
    });
    const port = await new Promise((resolve) => {
        child.stdout.on('data', (data) => {
            const found = /port (\d+)/.exec(String(data));
            if (found) resolve(found[1]);
        });
    });
    return { child, origin: `http://127.0.0.1:${port}` };
}

async function startBrowser() {
    const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
    const { default: puppeteer } = await import(pathToFileURL(require.resolve('puppeteer-core')));
    const chromium = execFileSync('sh', ['-c', 'command -v "$1"', 'sh', process.env.CHROMIUM || 'chromium'], {
        encoding: 'utf8',
    }).trim();
    const profile = mkdtempSync(join(tmpdir(), 'modplayer-bench-'));
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking'];
    args.push('--disable-component-update', '--disable-sync');
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath: chromium, headless: true, userDataDir: profile, args });
    return { browser, profile };
}

const { child: server, origin } = await startServer();
const { browser, profile } = await startBrowser();
const page = await browser.newPage();
await page.goto(`${origin}/index.html`);
const million = (rate) => `${(rate / 1e6).toFixed(1)}M`.padStart(8);
console.log(`${SECONDS} s of song at ${RATE} frames/s in blocks of ${BLOCK}, best of ${RUNS}, frames/s:`);
console.log('module                mode          native   Chromium (share)   Node.js (share)');
try {
    for (const module of modules) {
        const bytes = readFileSync(module);
        for (const interpolation of [false, true]) {
            const args = [module, RATE, interpolation ? 1 : 0, FRAMES, BLOCK, RUNS].map(String);
            const native = Number(execFileSync(nativeSpeed, args, { encoding: 'utf8' }));
            const inBrowser = await page.evaluate(
                async (source, bytes, interpolation, frames, block, runs) => {
                    const measure = new Function(`return (${source})`)();
                    return measure('./modplayer.js', Uint8Array.from(bytes), interpolation, frames, block, runs);
                },
                measure.toString(),
                [...bytes],
                interpolation,
                FRAMES,
                BLOCK,
                RUNS,
            );
            const modplayerUrl = pathToFileURL(join(webDir, 'modplayer.js')).href;
            const inNode = await measure(modplayerUrl, bytes, interpolation, FRAMES, BLOCK, RUNS);
            const share = (rate) => `${Math.round((100 * rate) / native)} %`.padStart(6);
            const mode = (interpolation ? 'interpolated' : 'plain').padEnd(12);
            const browserShare = `${million(inBrowser)} (${share(inBrowser)})`;
            const nodeShare = `${million(inNode)} (${share(inNode)})`;
            console.log(`${basename(module).padEnd(20)}  ${mode}${million(native)}   ${browserShare}  ${nodeShare}`);
        }
    }
} finally {
    await browser.close();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
}
