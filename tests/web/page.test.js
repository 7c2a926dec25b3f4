// plateviewd's web page in Debian's Chromium, driven by playwright-core: a
// real plateviewd of this build on a free loopback port, the drawn car of the
// Python package's tests (web.pictures draws it), what the page shows against
// what the service's JSON says.
'use strict';

const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const START_SECONDS = 30;   // the longest wait for plateviewd to answer /healthz
const WAIT_MS = 60000;      // the longest wait for the page to show something
const KEY = 'k3y-for-the-page';
const PICTURES = process.env.PLATEVIEW_WEB_PICTURES;
const CAR = path.join(PICTURES, 'car.jpg');
const DESKTOP = {width: 1280, height: 900};
// Without these Chromium keeps calling out to the closed network.
const QUIET = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

let browser;

before(async () => {
    browser = await chromium.launch({executablePath: process.env.PLATEVIEW_CHROMIUM, args: QUIET});
});

after(async () => {
    await browser.close();
});

function freeport() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.on('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const {port} = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// A plateviewd of this build with the configuration given, its state (the
// events and their crops) in a folder of its own, as systemd would give it;
// stopped at the end.
async function serve(t, config = '') {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'plateviewd-page-'));
    const settings = path.join(folder, 'plateviewd.toml');
    fs.writeFileSync(settings, config);
    const port = await freeport();
    const process_ = spawn(path.join(process.env.PLATEVIEW_BIN, 'plateviewd'), ['--config', settings, '--port', String(port)],
                           {stdio: ['ignore', 'ignore', 'pipe'], env: {...process.env, STATE_DIRECTORY: folder}});
    let errors = '';
    process_.stderr.on('data', (chunk) => { errors += chunk; });
    const ended = new Promise((resolve) => process_.on('exit', (code, signal) => resolve({code, signal})));
    t.after(async () => {
        process_.kill('SIGTERM');
        const {code} = await ended;
        fs.rmSync(folder, {recursive: true, force: true});
        assert.equal(code, 0, errors);
    });
    const url = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + START_SECONDS * 1000;
    for (;;) {
        try {
            await fetch(`${url}/healthz`);
            return {url, folder};
        } catch (notyet) {
            assert.equal(process_.exitCode, null, `plateviewd ended: ${errors}`);
            assert.ok(Date.now() < deadline, 'plateviewd did not start');
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    }
}

// A tab of its own (its own sessionStorage), closed at the end; every
// request it makes and every error it logs are kept; `init` runs in the page
// before its own script.
async function open(t, url, viewport = DESKTOP, init = undefined) {
    const context = await browser.newContext({viewport});
    t.after(() => context.close());
    if (init)
        await context.addInitScript(init);
    const page = await context.newPage();
    page.requests = [];
    page.problems = [];
    page.on('request', (request) => page.requests.push(request));
    page.on('console', (message) => { if (message.type() === 'error') page.problems.push(message.text()); });
    page.on('pageerror', (error) => page.problems.push(error.message));
    await page.goto(url);
    return page;
}

// /api/v1/read's answer for the picture, as the page's call gets it.
async function readjson(url, file, engine, headers = {}) {
    const form = new FormData();
    form.append('upload', new Blob([fs.readFileSync(file)]), path.basename(file));
    form.append('engine', engine);
    const answer = await fetch(`${url}/api/v1/read`, {method: 'POST', body: form, headers});
    assert.equal(answer.status, 200);
    return answer.json();
}

async function waitforplates(page, count) {
    await page.waitForFunction((n) => document.querySelectorAll('#plates li').length === n &&
                                      document.querySelectorAll('#boxes .plate').length === n,
                               count, {timeout: WAIT_MS});
}

// Each drawn box's place on the screen, in the photo's pixels.
function drawnboxes(page) {
    return page.evaluate(() => {
        const image = document.getElementById('picture').getBoundingClientRect();
        const scale = document.getElementById('picture').naturalWidth / image.width;
        return [...document.querySelectorAll('#boxes .plate rect')].map((box) => {
            const r = box.getBoundingClientRect();
            return {x: (r.left - image.left) * scale, y: (r.top - image.top) * scale,
                    width: r.width * scale, height: r.height * scale};
        });
    });
}

// The photo dropped onto the drop zone, as a file dragged from another program.
async function dropfile(page, file) {
    const bytes = [...fs.readFileSync(file)];
    await page.evaluate(([data, name]) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], name, {type: 'image/jpeg'}));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true}));
    }, [bytes, path.basename(file)]);
}

// The photo chosen from the keyboard: Tab from the engine to the drop zone, Enter.
async function choosefile(page, file) {
    // Waited for first, so that the browser hands the chooser over before the key opens it.
    const chooser = page.waitForEvent('filechooser');
    await page.focus('#engine');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'drop');
    await page.keyboard.press('Enter');
    await (await chooser).setFiles(file);
}

// (engine, how the photo is given)
const READS = [['v3', choosefile], ['v2', dropfile]];

for (const [engine, give] of READS) {
    test(`a photo ${give.name === 'dropfile' ? 'dropped' : 'chosen with the keyboard'} is shown with ${engine}'s ` +
         'plates boxed where the JSON says, with their texts and confidences', async (t) => {
        const {url} = await serve(t);
        const expected = (await readjson(url, CAR, engine)).crops;
        assert.ok(expected.length >= 1, `${engine} finds the drawn plates`);
        const page = await open(t, url);
        await page.waitForSelector(`#engine option[value="${engine}"]`, {state: 'attached'});
        await page.selectOption('#engine', engine);
        await give(page, CAR);
        await waitforplates(page, expected.length);
        const boxes = await drawnboxes(page);
        expected.forEach((plate, k) => {
            for (const side of ['x', 'y', 'width', 'height'])
                assert.ok(Math.abs(boxes[k][side] - plate[side]) <= 1,
                          `plate ${k} ${side}: drawn at ${boxes[k][side]}, the JSON says ${plate[side]}`);
        });
        const listed = await page.$$eval('#plates li', (items) => items.map((item) => [
            item.querySelector('.text').textContent, item.querySelector('.confidence').textContent]));
        assert.deepEqual(listed, expected.map((p) => [p.text === '' ? 'no plate text' : p.text,
                                                      `${Math.round(p.confidence * 100)} %`]));
    });
}

test('a file that is not a picture is named so in an alert, and nothing is shown', async (t) => {
    const {url} = await serve(t);
    const page = await open(t, url);
    const text = path.join(PICTURES, 'notes.txt');
    fs.writeFileSync(text, 'plain text, not a picture\n');
    await page.setInputFiles('#photo', text);
    const alert = page.locator('#read [role=alert]');
    await alert.filter({hasText: 'not a picture'}).waitFor({timeout: WAIT_MS});
    assert.equal(await page.locator('#result').isHidden(), true);
});

test('the page is served without a key, with its types and a policy of its own files only', async (t) => {
    const {url} = await serve(t, `keys = ["${KEY}"]\n`);
    // (path, content type)
    for (const [route, type] of [['/', 'text/html'], ['/app.js', 'text/javascript'], ['/style.css', 'text/css']]) {
        const answer = await fetch(url + route);
        assert.equal(answer.status, 200, route);
        assert.equal(answer.headers.get('content-type'), `${type}; charset=utf-8`, route);
        const policy = answer.headers.get('content-security-policy');
        assert.match(policy, /^default-src 'self';/, route);
        assert.match(policy, /connect-src 'self';/, route);
    }
    assert.equal((await fetch(`${url}/api/v1/engines`)).status, 401);
    const engines = await (await fetch(`${url}/api/v1/engines`, {headers: {'X-API-Key': KEY}})).json();
    assert.deepEqual(engines.engines.map((e) => e.name), ['v1', 'v2', 'v3']);
    assert.ok(engines.engines.every((e) => e.description.length > 0));
});

// Counts the questions the page puts on screen.
function countquestions() {
    window.questions = 0;
    const showmodal = HTMLDialogElement.prototype.showModal;
    HTMLDialogElement.prototype.showModal = function () {
        window.questions += 1;
        return showmodal.call(this);
    };
}

test('a key is asked once when the service wants one, sent with every call, and kept for the tab', async (t) => {
    const {url} = await serve(t, `keys = ["${KEY}"]\n`);
    const page = await open(t, url, DESKTOP, countquestions);
    const dialog = page.locator('#key-dialog');
    await dialog.waitFor({state: 'visible', timeout: WAIT_MS});
    // A wrong key is asked again, saying so; the right one lets every part in.
    await page.fill('#key', 'wrong');
    await page.keyboard.press('Enter');
    await page.locator('#key-why').filter({hasText: 'refused'}).waitFor({timeout: WAIT_MS});
    assert.equal(await page.locator('#key').evaluate((input) => input === document.activeElement), true);
    await page.fill('#key', KEY);
    await page.keyboard.press('Enter');
    await dialog.waitFor({state: 'hidden', timeout: WAIT_MS});
    await page.waitForSelector('#engine option[value="v3"]', {state: 'attached', timeout: WAIT_MS});
    await page.setInputFiles('#photo', CAR);
    await page.waitForFunction(() => document.querySelectorAll('#plates li').length > 0, null, {timeout: WAIT_MS});
    // Every part's calls were refused at the start; one question each time served them all.
    assert.equal(await page.evaluate(() => window.questions), 2);
    const sent = page.requests.filter((r) => r.headers()['x-api-key'] === KEY).map((r) => new URL(r.url()).pathname);
    for (const route of ['/api/v1/engines', '/api/v1/read', '/api/v1/cameras', '/api/v1/events'])
        assert.ok(sent.includes(route), `${route} with the key: ${sent.join(' ')}`);
    // The same tab after a reload asks no more; another tab asks again.
    await page.reload();
    await page.waitForSelector('#engine option[value="v3"]', {state: 'attached', timeout: WAIT_MS});
    assert.equal(await page.evaluate(() => window.questions), 0);
    const other = await open(t, url);
    await other.locator('#key-dialog').waitFor({state: 'visible', timeout: WAIT_MS});
});

// (viewport width in pixels): a small phone and a common one.
for (const width of [320, 375]) {
    test(`at ${width} px wide the page with a photo read scrolls only up and down`, async (t) => {
        const {url} = await serve(t);
        const page = await open(t, url, {width, height: 740});
        await page.setInputFiles('#photo', CAR);
        await page.waitForFunction(() => document.querySelectorAll('#boxes .plate').length > 0, null,
                                   {timeout: WAIT_MS});
        const sizes = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
        assert.ok(sizes[0] <= sizes[1], `the page is ${sizes[0]} px wide in a window of ${sizes[1]}`);
        const [image, drop] = await Promise.all(['#picture', '#drop'].map((s) => page.locator(s).boundingBox()));
        assert.ok(image.x >= 0 && image.x + image.width <= width, 'the photo fits');
        assert.ok(drop.x >= 0 && drop.x + drop.width <= width, 'the drop zone fits');
    });
}

test('the page loads only its own files, with no error', async (t) => {
    const {url} = await serve(t);
    const page = await open(t, url);
    await page.waitForSelector('#engine option[value="v3"]', {state: 'attached', timeout: WAIT_MS});
    await page.setInputFiles('#photo', CAR);
    await page.waitForFunction(() => document.querySelectorAll('#boxes .plate').length > 0, null, {timeout: WAIT_MS});
    const origins = new Set(page.requests.map((r) => new URL(r.url()).origin));
    origins.delete('null');  // blob: addresses of the photo shown
    assert.deepEqual([...origins], [url]);
    // A picture not there yet (404: a camera's first frame) is no error of the page.
    assert.deepEqual(page.problems.filter((p) => !p.includes('status of 404')), []);
});

// ---- Cameras and events, with a live stream of the drawn clip

const CLIP = path.join(PICTURES, 'clip.mp4');

// ffmpeg playing the clip in real time as a live MPEG-TS stream on
// http://127.0.0.1:port/, to its first client, `loops` times more; stopped at the end.
function playclip(t, port, loops) {
    const player = spawn(process.env.PLATEVIEW_FFMPEG,
                         ['-nostdin', '-loglevel', 'error', '-stream_loop', String(loops), '-re', '-i', CLIP,
                          '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-f', 'mpegts',
                          '-listen', '1', `http://127.0.0.1:${port}/`], {stdio: 'ignore'});
    t.after(() => player.kill('SIGKILL'));
    return player;
}

// A service watching one camera, "gate", at that port.
function cameraconfig(port) {
    return `[[camera]]\nname = "gate"\naddress = "http://127.0.0.1:${port}/"\nengine = "v3"\nreconnect = 1.0\n`;
}

test('the cameras are shown with their latest frame, state and rate, or "no cameras"', async (t) => {
    const plain = await serve(t);
    const none = await open(t, plain.url);
    await none.locator('#camera-list li').filter({hasText: 'no cameras'}).waitFor({timeout: WAIT_MS});

    const port = await freeport();
    playclip(t, port, -1);
    const {url} = await serve(t, cameraconfig(port));
    const page = await open(t, url);
    const camera = page.locator('#camera-list .camera').filter({has: page.locator('h3', {hasText: 'gate'})});
    await page.waitForFunction(() => {
        const shown = document.querySelector('#camera-list .camera.running');
        const frame = shown && shown.querySelector('img');
        return frame && frame.naturalWidth > 0 && !/^0\.0 /.test(shown.querySelector('dd:nth-of-type(2)').textContent);
    }, null, {timeout: WAIT_MS});
    const facts = await camera.locator('dd').allTextContents();
    assert.equal(facts[0], 'running');
    assert.match(facts[1], /^\d+\.\d frames\/s$/);
    const [frame] = await camera.locator('img').evaluateAll((images) => images.map((i) => [i.naturalWidth, i.naturalHeight]));
    assert.deepEqual(frame, [640, 360]);
});

// The rows of the events table: each one's id and plate text.
function tablerows(page) {
    return page.$$eval('#event-rows tr', (rows) => rows.map((row) => [Number(row.dataset.id),
                                                                      row.querySelector('.text').textContent]));
}

// The service's events for the query, as the table's rows show them.
async function listedevents(url, query = '') {
    const {events} = await (await fetch(`${url}/api/v1/events?${query}`)).json();
    return events.map((e) => [e.id, e.text === '' ? 'no plate text' : e.text]);
}

// Waits for the table to show the service's events for the query; those events.
async function waitforrows(page, url, query = '') {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
        const [expected, shown] = [await listedevents(url, query), await tablerows(page)];
        if (JSON.stringify(shown) === JSON.stringify(expected))
            return expected;
        assert.ok(Date.now() < deadline, `the table shows ${JSON.stringify(shown)}, the service ${JSON.stringify(expected)}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
    }
}

test('events appear live while a stream plays, each with its crop, and are searched by text and camera',
     async (t) => {
    const port = await freeport();
    const {url} = await serve(t, cameraconfig(port));
    const page = await open(t, url);
    await page.locator('#live-status').filter({hasText: 'as they come'}).waitFor({timeout: WAIT_MS});
    assert.equal(await page.locator('#event-rows tr').count(), 0);
    // The stream starts once the page follows the events: each passing plate comes through it.
    const played = new Promise((resolve) => playclip(t, port, 0).on('exit', resolve));
    await page.locator('#event-rows tr').first().waitFor({timeout: WAIT_MS});
    await played;
    const stored = await waitforrows(page, url);
    const searches = page.requests.filter((r) => new URL(r.url()).pathname === '/api/v1/events');
    assert.equal(searches.length, 1, 'the rows came by the live stream, not by asking again');
    await page.waitForFunction((n) => {
        const crops = [...document.querySelectorAll('#event-rows td.crop img')];
        return crops.length === n && crops.every((image) => image.naturalWidth > 0);
    }, stored.length, {timeout: WAIT_MS});

    // (text, camera): a text with a wildcard, a camera that is not there, both.
    const [, first] = stored[stored.length - 1];
    for (const [text, camera] of [[`${first.slice(0, 3)}*`, ''], ['', 'nosuch'], [first, 'gate']]) {
        await page.fill('#search-text', text);
        await page.fill('#search-camera', camera);
        await page.press('#search-text', 'Enter');
        const query = new URLSearchParams(Object.entries({text, camera}).filter(([, v]) => v));
        const found = await waitforrows(page, url, query.toString());
        assert.equal(await page.locator('#events-empty').isVisible(), found.length === 0, `${text} ${camera}`);
    }
    await page.click('#search button[type=reset]');
    await waitforrows(page, url);
});
