// plateviewd's page: a photo read by the engine chosen, with its plates
// boxed; the cameras' states; the plate events, live and searched. Every
// call to the service sends the key the user gave, when there is one; the
// service's texts are shown with textContent only, never as markup.
'use strict';

const KEY_STORAGE = 'plateview-key';   // sessionStorage: the key lives as long as the tab
const FIRST_ENGINE = 'v3';             // chosen at the start: the service's own default, which finds the most plates
const CAMERA_SECONDS = 5;              // between two readings of the cameras' states
const LIVE_FIRST_PAUSE = 1;            // seconds before reconnecting to the live events, doubled each time
const LIVE_LONGEST_PAUSE = 30;         // up to this
const EVENT_PAGE = 50;                 // events fetched at a time
const SVG = 'http://www.w3.org/2000/svg';

const $ = (id) => document.getElementById(id);
const sleep = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

// ---- The key and the calls

class refusal extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

let asking = null;        // the question on screen, shared by every call refused meanwhile
let declined = false;     // the user closed the question: calls made by the page alone ask no more

// Asks for a key, once for all the calls refused with `refused` (null: none
// was given); resolves when one is given, rejects when the user declines.
function askkey(refused) {
    if (sessionStorage.getItem(KEY_STORAGE) !== refused)
        return Promise.resolve();  // another call's question already brought a new one
    if (declined)
        return Promise.reject(new refusal(401, 'a key is needed'));
    if (!asking) {
        asking = new Promise((resolve, reject) => {
            const dialog = $('key-dialog');
            $('key-why').textContent = refused === null
                ? 'This service takes calls with a key only; the one you give is kept for this tab.'
                : 'That key was refused. Give another.';
            $('key').value = '';
            dialog.addEventListener('close', () => {
                asking = null;
                if (dialog.returnValue === 'use' && $('key').value) {
                    sessionStorage.setItem(KEY_STORAGE, $('key').value);
                    resolve();
                } else {
                    declined = true;
                    reject(new refusal(401, 'a key is needed'));
                }
            }, {once: true});
            dialog.returnValue = '';
            dialog.showModal();
        });
    }
    return asking;
}

// fetch with the key; a refusal for want of a key asks for one and tries again.
async function api(path, options = {}) {
    for (;;) {
        const key = sessionStorage.getItem(KEY_STORAGE);
        const headers = new Headers(options.headers);
        if (key !== null)
            headers.set('X-API-Key', key);
        const answer = await fetch(path, {...options, headers});
        if (answer.status !== 401)
            return answer;
        await askkey(key);
    }
}

// The service's reason for a failed answer ({"error": ...}), or its status.
async function failure(answer) {
    let reason = `HTTP ${answer.status}`;
    try {
        reason = (await answer.json()).error || reason;
    } catch (notjson) {
        // the status says it
    }
    return new refusal(answer.status, reason);
}

async function getjson(path, options) {
    const answer = await api(path, options);
    if (!answer.ok)
        throw await failure(answer);
    return answer.json();
}

// A picture the service holds, as a blob: address (an <img> cannot send the
// key header); null when there is none.
async function picture(path) {
    const answer = await api(path);
    if (answer.status === 404)
        return null;
    if (!answer.ok)
        throw await failure(answer);
    return URL.createObjectURL(await answer.blob());
}

// Frees the pictures fetched for what is about to go.
function forgetpictures(container) {
    for (const image of container.querySelectorAll('img[src^="blob:"]'))
        URL.revokeObjectURL(image.src);
}

function showerror(id, error) {
    $(id).textContent = error ? error.message : '';
}

function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined)
        made.textContent = text;
    if (className)
        made.className = className;
    return made;
}

function percent(confidence) {
    return `${Math.round(confidence * 100)} %`;
}

// A reading's words: its text, "no plate text" for one read as none, or "not read".
function platetext(reading) {
    if (reading.text === undefined)
        return 'not read';
    return reading.text === '' ? 'no plate text' : reading.text;
}

// ---- Reading a photo

async function showengines() {
    const {engines} = await getjson('/api/v1/engines');
    const choice = $('engine');
    choice.replaceChildren(...engines.map((e) => new Option(e.name, e.name, false, e.name === FIRST_ENGINE)));
    const describe = () => {
        const chosen = engines.find((e) => e.name === choice.value);
        $('engine-description').textContent = chosen ? chosen.description : '';
    };
    choice.addEventListener('change', describe);
    describe();
}

async function readphoto(file) {
    declined = false;  // the user asked for this
    showerror('read-error', null);
    $('read-status').textContent = `Reading ${file.name}…`;
    const form = new FormData();
    form.append('upload', file, file.name);
    form.append('engine', $('engine').value || FIRST_ENGINE);
    try {
        const reply = await getjson('/api/v1/read', {method: 'POST', body: form});
        await showresult(file, reply);
        $('read-status').textContent = `${file.name}: ${reply.crops.length} ${reply.crops.length === 1 ? 'plate' : 'plates'} found by ${reply.engine}`;
    } catch (error) {
        $('result').hidden = true;
        $('read-status').textContent = '';
        showerror('read-error', error);
    }
}

let shownphoto = null;  // the blob: address of the photo shown

async function showresult(file, reply) {
    if (shownphoto)
        URL.revokeObjectURL(shownphoto);
    shownphoto = URL.createObjectURL(file);
    const image = $('picture');
    image.src = shownphoto;
    $('picture-note').textContent = '';
    $('result').hidden = false;
    $('plates').replaceChildren(...reply.crops.map(plateitem));
    try {
        await image.decode();
        drawboxes(reply.crops, image.naturalWidth, image.naturalHeight);
    } catch (undecodable) {
        $('boxes').replaceChildren();
        $('picture-note').textContent = 'This browser cannot show the photo; its plates are listed below.';
    }
}

function plateitem(plate, k) {
    const item = element('li');
    item.append(element('span', String(k + 1), 'number'), element('span', platetext(plate), 'text'));
    if (plate.confidence !== undefined)
        item.append(element('span', percent(plate.confidence), 'confidence'));
    return item;
}

// Each plate's box (variant 1: its turned rectangle's corners) over the
// photo, in the photo's own pixels, with its number in the list.
function drawboxes(plates, width, height) {
    const boxes = $('boxes');
    boxes.setAttribute('viewBox', `0 0 ${width} ${height}`);
    const letter = Math.max(width, height) / 40;  // the numbers' size, in pixels of the photo
    boxes.replaceChildren(...plates.map((plate, k) => {
        const group = document.createElementNS(SVG, 'g');
        group.setAttribute('class', 'plate');
        let shape;
        let left;
        let top;
        if (plate.corners) {
            shape = document.createElementNS(SVG, 'polygon');
            shape.setAttribute('points', plate.corners.map((p) => p.join(',')).join(' '));
            left = Math.min(...plate.corners.map((p) => p[0]));
            top = Math.min(...plate.corners.map((p) => p[1]));
        } else {
            shape = document.createElementNS(SVG, 'rect');
            for (const name of ['x', 'y', 'width', 'height'])
                shape.setAttribute(name, plate[name]);
            [left, top] = [plate.x, plate.y];
        }
        shape.setAttribute('stroke-width', String(letter / 6));
        const label = document.createElementNS(SVG, 'text');
        label.setAttribute('x', left);
        label.setAttribute('y', Math.max(letter, top - letter / 4));
        label.setAttribute('font-size', letter);
        label.textContent = String(k + 1);
        group.append(shape, label);
        return group;
    }));
}

function setupdrop() {
    const drop = $('drop');
    const chooser = $('photo');
    drop.addEventListener('click', () => chooser.click());
    chooser.addEventListener('change', () => {
        if (chooser.files.length)
            readphoto(chooser.files[0]);
        chooser.value = '';  // the same file chosen again is read again
    });
    drop.addEventListener('dragover', (e) => {
        e.preventDefault();
        drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
        e.preventDefault();
        drop.classList.remove('over');
        if (e.dataTransfer.files.length)
            readphoto(e.dataTransfer.files[0]);
    });
}

// ---- Cameras

async function watchcameras() {
    for (;;) {
        try {
            await showcameras((await getjson('/api/v1/cameras')).cameras);
            showerror('cameras-error', null);
        } catch (error) {
            showerror('cameras-error', error);
        }
        await sleep(CAMERA_SECONDS);
    }
}

async function showcameras(cameras) {
    const list = $('camera-list');
    if (!cameras.length) {
        forgetpictures(list);
        list.replaceChildren(element('li', 'no cameras', 'note'));
        $('camera-names').replaceChildren();
        return;
    }
    const frames = await Promise.all(cameras.map((c) => picture(`/api/v1/cameras/${encodeURIComponent(c.name)}/frame.jpg`)));
    forgetpictures(list);
    list.replaceChildren(...cameras.map((camera, k) => cameraitem(camera, frames[k])));
    $('camera-names').replaceChildren(...cameras.map((c) => new Option(c.name)));
}

function cameraitem(camera, frame) {
    const item = element('li', undefined, `camera ${camera.state}`);
    item.append(element('h3', camera.name));
    if (frame) {
        const image = element('img');
        image.src = frame;
        image.alt = `The latest frame of ${camera.name}`;
        item.append(image);
    } else {
        item.append(element('p', 'no frame yet', 'noframe'));
    }
    const facts = element('dl');
    const fact = (name, value) => facts.append(element('dt', name), element('dd', value));
    fact('State', camera.state);
    fact('Rate', `${camera.fps.toFixed(1)} frames/s`);
    fact('Frames', `${camera.frames} (${camera.examined} examined, ${camera.skipped} skipped)`);
    fact('Events', String(camera.events));
    fact('Engine', camera.engine);
    fact('Address', camera.address);
    if (camera.error)
        fact('Last error', `${camera.error} (${new Date(camera.error_time).toLocaleString()})`);
    item.append(facts);
    return item;
}

// ---- Events

let filter = new URLSearchParams();  // the search shown: text and camera, those given
let older = null;                    // the id to page on from, null when there is none

function searchfilter() {
    const chosen = new URLSearchParams();
    for (const [name, id] of [['text', 'search-text'], ['camera', 'search-camera']]) {
        const value = $(id).value.trim();
        if (value)
            chosen.set(name, value);
    }
    return chosen;
}

// The events of the filter, newest first; `before` pages on.
async function showevents(before) {
    const query = new URLSearchParams(filter);
    query.set('limit', String(EVENT_PAGE));
    if (before !== null)
        query.set('before', String(before));
    try {
        const {events, next} = await getjson(`/api/v1/events?${query}`);
        const rows = await Promise.all(events.map(eventrow));
        if (before === null) {
            forgetpictures($('event-rows'));
            $('event-rows').replaceChildren(...rows);
        } else {
            $('event-rows').append(...rows);
        }
        older = next;
        showerror('events-error', null);
    } catch (error) {
        showerror('events-error', error);
    }
    $('older').hidden = older === null;
    $('events-empty').hidden = $('event-rows').rows.length > 0;
}

async function eventrow(payload) {
    const row = element('tr');
    row.dataset.id = String(payload.id);
    const seen = element('time', new Date(payload.first).toLocaleString());
    seen.dateTime = payload.first;
    const plate = element('td', undefined, 'plate');
    plate.append(element('span', platetext(payload), 'text'));
    if (payload.name)
        plate.append(element('span', payload.name, 'name'));
    const crop = element('td', undefined, 'crop');
    const address = payload.crop ? await picture(payload.crop) : null;
    if (address) {
        const image = element('img');
        image.src = address;
        image.alt = `The plate ${platetext(payload)}`;
        crop.append(image);
    } else {
        crop.textContent = '–';
    }
    const cells = [element('td'), element('td', payload.camera), plate,
                   element('td', percent(payload.confidence), 'confidence'), crop];
    cells[0].append(seen);
    row.append(...cells);
    return row;
}

// A new event: at the top when no search is shown; otherwise the search is
// asked again, so that the service alone decides what matches.
async function liveevent(payload) {
    if (filter.toString())
        return showevents(null);
    const rows = $('event-rows');
    if (rows.querySelector(`tr[data-id="${payload.id}"]`))
        return;  // already listed
    rows.prepend(await eventrow(payload));
    $('events-empty').hidden = true;
}

// Server-sent events of a stream: each message's fields, given to `take`.
async function readmessages(body, take) {
    const reader = body.pipeThrough(new TextDecoderStream()).getReader();
    let pending = '';
    let message = {data: []};
    for (;;) {
        const {value, done} = await reader.read();
        if (done)
            return;
        pending += value;
        const lines = pending.split(/\r\n|\r|\n/);
        pending = lines.pop();  // a line not ended yet
        for (const line of lines) {
            if (line === '') {
                if (message.data.length)
                    take({...message, data: message.data.join('\n')});
                message = {data: []};
            } else if (!line.startsWith(':')) {
                const colon = line.indexOf(':');
                const name = colon < 0 ? line : line.slice(0, colon);
                const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
                if (name === 'data')
                    message.data.push(value);
                else
                    message[name] = value;
            }
        }
    }
}

// The live events, read as a stream (EventSource cannot send the key), read
// again after a growing pause whenever it ends, from the last one seen.
async function followlive() {
    let last = null;
    let pause = LIVE_FIRST_PAUSE;
    for (;;) {
        try {
            const answer = await api('/api/v1/events/live', {headers: last === null ? {} : {'Last-Event-ID': last}});
            if (!answer.ok)
                throw await failure(answer);
            $('live-status').textContent = 'New events appear as they come.';
            pause = LIVE_FIRST_PAUSE;
            await readmessages(answer.body, (message) => {
                if (message.id !== undefined)
                    last = message.id;
                if (message.event === 'plate')
                    liveevent(JSON.parse(message.data)).catch((error) => showerror('events-error', error));
            });
            $('live-status').textContent = '';
        } catch (error) {
            $('live-status').textContent = `No live events (${error.message}); trying again in ${pause} s.`;
        }
        await sleep(pause);
        pause = Math.min(2 * pause, LIVE_LONGEST_PAUSE);
    }
}

function setupsearch() {
    const form = $('search');
    form.addEventListener('submit', (e) => {
        e.preventDefault();
        declined = false;
        filter = searchfilter();
        showevents(null);
    });
    form.addEventListener('reset', () => {
        filter = new URLSearchParams();
        showevents(null);
    });
    $('older').addEventListener('click', () => showevents(older));
}

// ---- The start

function start() {
    $('key-form').addEventListener('submit', (e) => {
        e.preventDefault();
        $('key-dialog').close('use');
    });
    setupdrop();
    setupsearch();
    showengines().catch((error) => showerror('read-error', error));
    watchcameras();
    showevents(null).then(followlive);
}

start();
