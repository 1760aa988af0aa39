// SPDX-License-Identifier: MIT
// The page's player: the built-in module ready at start and playing from the first
// click or key (a browser plays nothing before), the window's keys and clicks, files
// from the Y key's picker or dropped on the page, the status lines from the worklet,
// and the console's lines below the window.
import { PlayerNode } from './modplayer-node.js';

// Keys by their place on the keyboard, as on a US layout, whatever the layout prints.
const MUTE_KEYS = ['KeyA', 'KeyS', 'KeyD', 'KeyF', 'KeyG', 'KeyH', 'KeyJ', 'KeyK'];
const INTERPOLATION_KEY = 'KeyL';
const LOAD_KEY = 'KeyY';
const FAST_FORWARD_KEY = 'ArrowLeft';
const BUFFER_INDICATORS = [' O ', ' o ', ' _ '];
const CONSOLE_LINES = 500;

const element = (id) => document.getElementById(id);
const consoleLines = element('console');
const fileInput = element('file');

// A line as the program prints it on its console; `refused` marks a file's refusal.
function print(text, refused = false) {
    const line = document.createElement('div');
    line.textContent = text;
    if (refused) line.className = 'refused';
    consoleLines.append(line);
    while (consoleLines.childElementCount > CONSOLE_LINES) consoleLines.firstElementChild.remove();
    consoleLines.scrollTop = consoleLines.scrollHeight;
}

function showStatus({ buffer, order, row, channelCount, interpolation }) {
    if (buffer !== null) element('indicator').textContent = BUFFER_INDICATORS[buffer];
    element('position').textContent = `ord=${order}   row=${row}    `;
    element('channels').textContent = `numchannels=${channelCount}     interp=${interpolation ? 'Y' : 'N'}     `;
}

export const context = new AudioContext();
export const player = await PlayerNode.create(context);
player.connect(context.destination);
player.addEventListener('status', ({ detail }) => showStatus(detail));
// The music waits for a gesture also where the browser would let it start at once.
if (context.state === 'running') await context.suspend();

let started = false;
let muteMask = 0;
let interpolation = false;

function start() {
    if (started) return;
    started = true;
    element('note').hidden = true;
    context.resume();
}

// Plays the module in `bytes`, named `name`, in place of the one playing. A file that
// is no module is reported with the library's reason, and the music plays on.
async function play(name, bytes) {
    try {
        const { lines } = await player.open(bytes);
        for (const line of lines) print(line);
    } catch (error) {
        print(`Could not load ${name}: ${error.message}`, true);
    }
}

async function load(file) {
    print(`File to be loaded: ${file.name}`);
    const bytes = await file.arrayBuffer();
    print(`reported len = ${bytes.byteLength}`);
    await play(file.name, bytes);
    // As the window does after a load: playing again, also when paused before.
    if (started) context.resume();
}

document.addEventListener('keydown', (event) => {
    // With Alt, Ctrl or Meta a key is the browser's.
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const channel = MUTE_KEYS.indexOf(event.code);
    if (channel >= 0) {
        muteMask ^= 1 << channel;
        player.setMuteMask(muteMask);
    } else if (event.code === INTERPOLATION_KEY) {
        interpolation = !interpolation;
        player.setInterpolation(interpolation);
    } else if (event.code === FAST_FORWARD_KEY) {
        player.fastForward();
    } else if (event.code === LOAD_KEY) {
        // The picker opens only from the key's own event.
        fileInput.click();
    } else {
        return;
    }
    event.preventDefault();
    start();
});

const client = element('client');
client.addEventListener('mousedown', (event) => {
    if (event.button === 0) {
        start();
        context.resume();
    } else if (event.button === 2) {
        context.suspend();
    }
});
client.addEventListener('contextmenu', (event) => event.preventDefault());

fileInput.addEventListener('change', () => {
    const [file] = fileInput.files;
    fileInput.value = '';
    if (file) load(file);
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
    event.preventDefault();
    const [file] = event.dataTransfer.files;
    if (file) load(file);
});

const builtin = await fetch(new URL('./builtin.mod', import.meta.url));
await play('builtin.mod', await builtin.arrayBuffer());
if (!started) {
    element('note').textContent =
        'Click in the window or press a key to start the music. ' +
        'A module file dropped on the page plays in place of the one playing.';
}
