// The roll's page: a thin front end. Which files are scans, why one is
// refused, the previews, the settings a roll is printed with and the export
// all come from the server (the scancolor front-end layer); the page keeps
// only what the user chose and shows what it is sent.
"use strict";

const state = {
  folder: "",
  scans: [],
  table: [],
  settings: { mode: "roll", options: {}, neutral: {}, roll_neutral: null },
  current: -1,        // the frame shown, an index into scans
  before: false,
  zoomed: false,
  picking: false,
  curves: false,
  chosen: new Set(),
  previewSeq: 0,
  previewAbort: null,
  previewPage: null,  // {width, height, pageWidth, pageHeight} of the shown preview
  previewBitmap: null,
  view: { x: 0, y: 0 },  // the scan's pixel at the corner of the 1:1 view
  detailSeq: 0,
  detailTimer: null,
};

const $ = (id) => document.getElementById(id);

function storageKey() { return "scancolor-view:" + state.folder; }

function saveSettings() {
  try { localStorage.setItem(storageKey(), JSON.stringify(state.settings)); } catch (e) { /* private mode */ }
}

function loadSettings() {
  try {
    const saved = JSON.parse(localStorage.getItem(storageKey()) || "null");
    if (saved && typeof saved === "object") Object.assign(state.settings, saved);
  } catch (e) { /* a bad entry is forgotten */ }
  const known = new Set(state.table.map((s) => s.option));
  for (const k of Object.keys(state.settings.options)) if (!known.has(k)) delete state.settings.options[k];
}

function method() { return state.settings.options.method || "density"; }

// What the server needs for one frame (so that a thumbnail's key does not
// change with another frame's grey).
function settingsFor(scan) {
  const s = state.settings;
  const out = { mode: s.mode, options: chosenOptions(), neutral: {}, roll_neutral: s.roll_neutral };
  if (s.mode === "frame" && s.neutral[scan.id]) out.neutral[scan.id] = s.neutral[scan.id];
  if (s.mode === "frame") out.roll_neutral = null;
  return out;
}

// ---- The settings panel, built from the layer's table ----------------------

// The options chosen that the method (and a roll) take: a setting greyed
// out is not sent.
function chosenOptions() {
  const out = {};
  for (const entry of state.table) {
    const v = state.settings.options[entry.option];
    if (v !== undefined && applies(entry)) out[entry.option] = v;
  }
  return out;
}

// Whether the method chosen takes the setting, and a roll if one is printed.
function applies(entry) {
  return entry.methods.includes(method()) && (state.settings.mode !== "roll" || entry.roll);
}

function buildPanel() {
  const form = $("settings");
  form.textContent = "";
  for (const entry of state.table) {
    const div = document.createElement("div");
    div.className = "setting";
    div.dataset.option = entry.option;
    div.title = entry.help;
    const label = document.createElement("label");
    const name = document.createElement("span");
    name.textContent = entry.label;
    label.appendChild(name);
    let input;
    const current = state.settings.options[entry.option];
    if (entry.kind === "choice") {
      input = document.createElement("select");
      for (const c of entry.choices) {
        const o = document.createElement("option");
        o.value = c;
        o.textContent = c === "" ? entry.unset_label : c;
        input.appendChild(o);
      }
      input.value = current !== undefined ? current : entry.choices[0];
      label.appendChild(input);
      div.appendChild(label);
    } else {
      const value = document.createElement("span");
      value.className = "value";
      label.appendChild(value);
      div.appendChild(label);
      input = document.createElement("input");
      input.type = "range";
      input.min = entry.min; input.max = entry.max; input.step = entry.step;
      input.value = current !== undefined ? current : entry.initial;
      const show = () => { value.textContent = entry.option === "film-gamma" && Number(input.value) === 0 ? "auto" : input.value; };
      show();
      input.addEventListener("input", show);
      div.appendChild(input);
    }
    input.name = entry.option;
    input.id = "setting-" + entry.option;
    input.addEventListener(entry.kind === "choice" ? "change" : "input", () => {
      const v = entry.kind === "choice" ? input.value : Number(input.value);
      const initial = entry.kind === "choice" ? entry.choices[0] : entry.initial;
      if (v === initial) delete state.settings.options[entry.option];
      else state.settings.options[entry.option] = v;
      if (entry.option === "method") {
        if (method() === "library") state.settings.mode = "frame";
        loadRoll().catch(() => {});  // the method's own refusals
      }
      settingsChanged();
    });
    form.appendChild(div);
  }
  updatePanel();
}

function updatePanel() {
  for (const div of document.querySelectorAll(".setting")) {
    const entry = state.table.find((e) => e.option === div.dataset.option);
    const on = applies(entry);
    div.classList.toggle("off", !on);
    div.querySelector("input, select").disabled = !on;
  }
  for (const r of document.querySelectorAll("input[name=mode]")) {
    r.checked = r.value === state.settings.mode;
    r.disabled = r.value === "roll" && method() === "library";
  }
  // The library's method has no grey to pick.
  $("pick").disabled = method() === "library";
  $("clear-grey").disabled = method() === "library";
  const s = state.settings;
  let text = "";
  if (s.mode === "roll" && s.roll_neutral) text = "Roll balance from the grey picked on " + s.roll_neutral.id;
  else if (s.mode === "roll") text = "Roll balance measured over every frame";
  else text = Object.keys(s.neutral).length + " frame(s) with a grey picked";
  $("neutral-state").textContent = text;
}

function setMode(mode) {
  state.settings.mode = mode;
  settingsChanged();
}

let thumbTimer = null;
function settingsChanged() {
  // Kept for the next visit to this folder.
  saveSettings();
  updatePanel();
  if (state.current >= 0) requestPreview();
  clearTimeout(thumbTimer);
  thumbTimer = setTimeout(refreshPositives, 250);
}

// ---- The contact sheet -------------------------------------------------------

const observer = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    const card = e.target;
    card.dataset.visible = "1";
    loadThumbs(card);
  }
}, { rootMargin: "300px" });

function thumbUrl(kind, scan) {
  let url = "/api/thumb/" + kind + "?id=" + encodeURIComponent(scan.id) + "&v=" + encodeURIComponent(scan.version);
  if (kind === "positive") url += "&settings=" + encodeURIComponent(JSON.stringify(settingsFor(scan)));
  return url;
}

function loadThumbs(card) {
  const scan = state.scans.find((s) => s.id === card.dataset.id);
  if (!scan || !scan.ok) return;
  const neg = card.querySelector("img.negative"), pos = card.querySelector("img.positive");
  const n = thumbUrl("negative", scan), p = thumbUrl("positive", scan);
  if (neg.dataset.src !== n) { neg.dataset.src = n; neg.src = n; }
  if (pos.dataset.src !== p) {
    pos.dataset.src = p;
    // Fetched, so that a frame these settings cannot print says why.
    fetch(p, { credentials: "same-origin" }).then(async (r) => {
      if (pos.dataset.src !== p) return;
      const why = card.querySelector(".warning");
      if (!r.ok) {
        let text = r.statusText;
        try { text = (await r.json()).error; } catch (e) { /* not JSON */ }
        why.textContent = text;
        why.hidden = false;
        pos.removeAttribute("src");
        return;
      }
      const url = URL.createObjectURL(await r.blob());
      if (pos.src.startsWith("blob:")) URL.revokeObjectURL(pos.src);
      pos.src = url;
      why.hidden = true;
    }).catch(() => {});
  }
}

function refreshPositives() {
  for (const card of document.querySelectorAll(".card[data-visible='1']")) loadThumbs(card);
}

function describe(scan) {
  const mb = (scan.bytes / 1048576).toFixed(1) + " MB";
  if (!scan.width) return mb;
  return scan.width + " × " + scan.height + ", " + scan.bits + "-bit" + (scan.pages > 1 ? ", " + scan.pages + " pages" : "") + ", " + mb;
}

function makeCard(scan, index) {
  const card = document.createElement("div");
  card.className = "card" + (scan.ok ? "" : " refused");
  card.dataset.id = scan.id;
  card.dataset.version = scan.version;
  card.dataset.ok = String(scan.ok);
  const thumbs = document.createElement("div");
  thumbs.className = "thumbs";
  for (const kind of ["negative", "positive"]) {
    const img = document.createElement("img");
    img.className = kind;
    img.alt = kind;
    img.loading = "lazy";
    thumbs.appendChild(img);
  }
  card.appendChild(thumbs);
  const name = document.createElement("div");
  name.className = "name";
  const box = document.createElement("input");
  box.type = "checkbox";
  box.className = "choose";
  box.disabled = !scan.ok;
  box.checked = state.chosen.has(scan.id);
  box.addEventListener("click", (e) => {
    e.stopPropagation();
    if (box.checked) state.chosen.add(scan.id); else state.chosen.delete(scan.id);
  });
  name.appendChild(box);
  name.appendChild(document.createTextNode(" " + scan.id));
  card.appendChild(name);
  const form = document.createElement("div");
  form.className = "form";
  form.textContent = describe(scan);
  card.appendChild(form);
  if (!scan.ok) {
    const why = document.createElement("div");
    why.className = "refusal";
    why.textContent = scan.reason;
    card.appendChild(why);
  } else {
    card.addEventListener("click", () => openFrame(state.scans.findIndex((s) => s.id === scan.id)));
  }
  const warning = document.createElement("div");
  warning.className = "refusal warning";
  warning.hidden = true;
  card.appendChild(warning);
  observer.observe(card);
  return card;
}

function renderSheet() {
  const sheet = $("sheet");
  const old = new Map();
  const key = (id, version, ok) => id + "\n" + version + "\n" + ok;
  for (const c of sheet.querySelectorAll(".card")) old.set(key(c.dataset.id, c.dataset.version, c.dataset.ok), c);
  const cards = state.scans.map((scan, i) => old.get(key(scan.id, scan.version, String(scan.ok))) || makeCard(scan, i));
  sheet.replaceChildren(...cards);
}

async function loadRoll() {
  const r = await fetch("/api/roll?method=" + encodeURIComponent(method()), { credentials: "same-origin" });
  if (!r.ok) throw new Error(await r.text());
  const roll = await r.json();
  const first = !state.table.length;
  state.folder = roll.folder;
  state.table = roll.settings;
  const shownId = state.current >= 0 ? state.scans[state.current].id : null;
  state.scans = roll.scans;
  if (first) {
    document.title = "scancolor: " + roll.folder;
    $("folder").textContent = roll.folder;
    loadSettings();
    buildPanel();
  }
  renderSheet();
  if (shownId !== null) {
    const i = state.scans.findIndex((s) => s.id === shownId);
    if (i < 0 || !state.scans[i].ok) showError(shownId + ": " + (i < 0 ? "the file is gone" : state.scans[i].reason));
    else state.current = i;
  }
}

// ---- A frame -------------------------------------------------------------------

function showError(text) {
  const e = $("frame-error");
  e.hidden = !text;
  e.textContent = text || "";
}

function openFrame(index) {
  if (index < 0 || index >= state.scans.length) return;
  state.current = index;
  $("sheet").hidden = true;
  $("frame").hidden = false;
  $("frame-name").textContent = state.scans[index].id + " (" + describe(state.scans[index]) + ")";
  requestPreview();
}

function closeFrame() {
  state.current = -1;
  $("frame").hidden = true;
  $("sheet").hidden = false;
  refreshPositives();
}

function step(delta) {
  let i = state.current;
  do { i += delta; } while (i >= 0 && i < state.scans.length && !state.scans[i].ok);
  if (i >= 0 && i < state.scans.length) openFrame(i);
}

async function requestPreview() {
  const scan = state.scans[state.current];
  if (!scan) return;
  const seq = ++state.previewSeq;
  if (state.previewAbort) state.previewAbort.abort();
  const abort = new AbortController();
  state.previewAbort = abort;
  const started = performance.now();
  let r;
  try {
    r = await fetch("/api/preview", {
      method: "POST", credentials: "same-origin", signal: abort.signal,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id: scan.id, settings: settingsFor(scan), before: state.before }),
    });
  } catch (e) {
    if (e.name !== "AbortError") showError(String(e));
    return;
  }
  if (seq !== state.previewSeq) return;
  if (!r.ok) {
    let text = r.statusText;
    try { text = (await r.json()).error; } catch (e) { /* not JSON */ }
    showError(scan.id + ": " + text);
    // No other frame's picture under this one's refusal.
    if (state.previewBitmap) state.previewBitmap.close();
    state.previewBitmap = null;
    const canvas = $("preview");
    canvas.getContext("2d").clearRect(0, 0, canvas.width, canvas.height);
    $("plot").hidden = true;
    if (r.status === 404) loadRoll();
    return;
  }
  const blob = await r.blob();
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  if (seq !== state.previewSeq) return;
  const canvas = $("preview");
  if (state.previewBitmap) state.previewBitmap.close();
  state.previewBitmap = bitmap;
  state.previewPage = {
    width: bitmap.width, height: bitmap.height,
    pageWidth: Number(r.headers.get("X-Page-Width")), pageHeight: Number(r.headers.get("X-Page-Height")),
  };
  showError("");
  const report = r.headers.get("X-Report");
  if (report) $("report").textContent = JSON.parse('"' + report + '"');
  render();
  canvas.dataset.seq = String(seq);
  canvas.dataset.before = state.before ? "1" : "0";
  state.lastLatency = performance.now() - started;
  $("latency").textContent = "preview " + Math.round(state.lastLatency) + " ms";
  drawMarquee();
  if (state.curves) requestPlot(seq);
}

// The program's plot of the frame's curves and histograms, for the preview
// just shown.
async function requestPlot(seq) {
  const scan = state.scans[state.current];
  if (!scan) return;
  const r = await fetch("/api/plot", {
    method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ id: scan.id, settings: settingsFor(scan) }),
  });
  if (seq !== state.previewSeq || !r.ok) return;
  const img = $("plot");
  const url = URL.createObjectURL(await r.blob());
  if (img.src.startsWith("blob:")) URL.revokeObjectURL(img.src);
  img.src = url;
  img.dataset.seq = String(seq);
  img.hidden = !state.curves;
}

// The preview fitted to the window (larger or smaller), or the scan's own
// pixels 1:1: the part in view asked for at full resolution, the preview
// enlarged in its place meanwhile.
function render() {
  const canvas = $("preview"), stage = $("stage"), bitmap = state.previewBitmap;
  if (!bitmap) return;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!state.zoomed) {
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    ctx.drawImage(bitmap, 0, 0);
    const k = Math.min(stage.clientWidth / canvas.width, stage.clientHeight / canvas.height);
    canvas.style.width = Math.max(1, Math.floor(canvas.width * k)) + "px";
    canvas.style.height = Math.max(1, Math.floor(canvas.height * k)) + "px";
    return;
  }
  const p = state.previewPage;
  const w = Math.min(p.pageWidth, stage.clientWidth), h = Math.min(p.pageHeight, stage.clientHeight);
  const v = state.view;
  v.x = Math.max(0, Math.min(p.pageWidth - w, Math.round(v.x)));
  v.y = Math.max(0, Math.min(p.pageHeight - h, Math.round(v.y)));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  canvas.style.width = w + "px";
  canvas.style.height = h + "px";
  const kx = p.width / p.pageWidth, ky = p.height / p.pageHeight;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(bitmap, v.x * kx, v.y * ky, w * kx, h * ky, 0, 0, w, h);
  clearTimeout(state.detailTimer);
  state.detailTimer = setTimeout(requestDetail, 60);
}

async function requestDetail() {
  const scan = state.scans[state.current];
  if (!scan || !state.zoomed) return;
  const canvas = $("preview"), v = { x: state.view.x, y: state.view.y };
  const seq = ++state.detailSeq, previewSeq = state.previewSeq;
  const rect = [v.x, v.y, canvas.width, canvas.height];
  const r = await fetch("/api/detail", {
    method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ id: scan.id, settings: settingsFor(scan), rect, before: state.before }),
  });
  if (seq !== state.detailSeq || previewSeq !== state.previewSeq || !state.zoomed || !r.ok) return;
  const bitmap = await createImageBitmap(await r.blob(), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  if (seq !== state.detailSeq || !state.zoomed) { bitmap.close(); return; }
  canvas.getContext("2d", { willReadFrequently: true }).drawImage(bitmap, v.x - state.view.x, v.y - state.view.y);
  bitmap.close();
  canvas.dataset.detail = JSON.stringify(rect);
  canvas.dataset.detailSeq = String(previewSeq);
}

// A point of the window in the scan's own pixels.
function scanPoint(ev) {
  const canvas = $("preview"), c = canvas.getBoundingClientRect(), p = state.previewPage;
  const cx = (ev.clientX - c.left) * canvas.width / c.width, cy = (ev.clientY - c.top) * canvas.height / c.height;
  const x = state.zoomed ? state.view.x + cx : cx * p.pageWidth / p.width;
  const y = state.zoomed ? state.view.y + cy : cy * p.pageHeight / p.height;
  return [Math.max(0, Math.min(p.pageWidth - 1, Math.floor(x))), Math.max(0, Math.min(p.pageHeight - 1, Math.floor(y)))];
}

// The region between two points of the scan, both included.
function region(a, b) {
  const p = state.previewPage;
  const x0 = Math.min(a[0], b[0]), y0 = Math.min(a[1], b[1]);
  const x1 = Math.min(p.pageWidth - 1, Math.max(a[0], b[0])), y1 = Math.min(p.pageHeight - 1, Math.max(a[1], b[1]));
  return [x0, y0, x1 - x0 + 1, y1 - y0 + 1];
}

function setNeutral(rect) {
  const scan = state.scans[state.current];
  if (state.settings.mode === "roll") state.settings.roll_neutral = rect ? { id: scan.id, rect } : null;
  else if (rect) state.settings.neutral[scan.id] = rect;
  else delete state.settings.neutral[scan.id];
  settingsChanged();
}

function currentNeutral() {
  const scan = state.scans[state.current];
  const s = state.settings;
  if (!scan) return null;
  if (s.mode === "roll") return s.roll_neutral && s.roll_neutral.id === scan.id ? s.roll_neutral.rect : null;
  return s.neutral[scan.id] || null;
}

function drawMarquee(live) {
  const m = $("marquee");
  const rect = live || currentNeutral();
  const p = state.previewPage;
  if (!rect || !p) { m.hidden = true; return; }
  const canvas = $("preview"), c = canvas.getBoundingClientRect(), stage = $("stage").getBoundingClientRect();
  // CSS pixels a scan pixel, and the scan's pixel at the canvas's corner.
  const k = state.zoomed ? c.width / canvas.width : c.width / p.pageWidth;
  const ox = state.zoomed ? state.view.x : 0, oy = state.zoomed ? state.view.y : 0;
  m.hidden = false;
  m.style.left = (c.left - stage.left + (rect[0] - ox) * k) + "px";
  m.style.top = (c.top - stage.top + (rect[1] - oy) * k) + "px";
  m.style.width = Math.max(2, rect[2] * k) + "px";
  m.style.height = Math.max(2, rect[3] * k) + "px";
}

function setupStage() {
  const stage = $("stage");
  let drag = null;
  stage.addEventListener("mousedown", (ev) => {
    if (!state.previewPage || ev.button !== 0 || ev.target.id === "plot") return;
    ev.preventDefault();
    if (state.picking) drag = { pick: true, start: scanPoint(ev) };
    else if (state.zoomed) drag = { pan: true, x: ev.clientX, y: ev.clientY, vx: state.view.x, vy: state.view.y };
  });
  window.addEventListener("mousemove", (ev) => {
    if (!drag) return;
    if (drag.pan) {
      state.view.x = drag.vx - (ev.clientX - drag.x);
      state.view.y = drag.vy - (ev.clientY - drag.y);
      render();
      drawMarquee();
    } else {
      drawMarquee(region(drag.start, scanPoint(ev)));
    }
  });
  window.addEventListener("mouseup", (ev) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (!d.pick) return;
    const end = scanPoint(ev), p = state.previewPage;
    // A click: the few pixels of the preview around the point.
    const near = state.zoomed ? 4 : Math.max(1, Math.round(4 * p.pageWidth / p.width));
    if (Math.abs(end[0] - d.start[0]) < near / 2 && Math.abs(end[1] - d.start[1]) < near / 2)
      setNeutral(region([end[0] - near, end[1] - near], [end[0] + near, end[1] + near]));
    else setNeutral(region(d.start, end));
  });
  window.addEventListener("resize", () => { render(); drawMarquee(); });
}

function setZoom(on) {
  const p = state.previewPage, stage = $("stage");
  if (on && p) {
    // The middle of the frame in the middle of the window.
    state.view = { x: (p.pageWidth - stage.clientWidth) / 2, y: (p.pageHeight - stage.clientHeight) / 2 };
  }
  state.zoomed = on;
  $("zoom").classList.toggle("on", on);
  stage.classList.toggle("zoomed", on);
  render();
  drawMarquee();
}

function toggle(name, button) {
  state[name] = !state[name];
  $(button).classList.toggle("on", state[name]);
}

// ---- Export --------------------------------------------------------------------

async function startExport(ids) {
  if (!ids.length) { $("export-state").textContent = "no frame chosen"; return; }
  const r = await fetch("/api/export", {
    method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ ids, settings: Object.assign({}, state.settings, { options: chosenOptions() }), out: $("out").value }),
  });
  const job = await r.json();
  if (!r.ok) { $("export-state").textContent = job.error || r.statusText; if (job.export) follow(job.export.id); return; }
  follow(job.id);
}

async function follow(id) {
  const bar = $("progress");
  bar.hidden = false;
  for (;;) {
    const r = await fetch("/api/export/" + encodeURIComponent(id), { credentials: "same-origin" });
    if (!r.ok) { $("export-state").textContent = "export lost"; return; }
    const job = await r.json();
    bar.max = Math.max(1, job.total);
    bar.value = job.done;
    let text = job.done + " of " + job.total;
    if (job.failed.length) text += ", " + job.failed.length + " failed (" + job.failed.map((f) => f.reason).join("; ") + ")";
    if (job.state !== "running") text = job.state + ": " + text + (job.reason ? " — " + job.reason : "") + " in " + job.seconds.toFixed(1) + " s";
    $("export-state").textContent = text;
    $("export-state").dataset.state = job.state;
    if (job.state !== "running") return;
    await new Promise((ok) => setTimeout(ok, 250));
  }
}

// ---- Start -----------------------------------------------------------------------

function setup() {
  for (const r of document.querySelectorAll("input[name=mode]")) r.addEventListener("change", () => setMode(r.value));
  $("back").addEventListener("click", closeFrame);
  $("prev").addEventListener("click", () => step(-1));
  $("next").addEventListener("click", () => step(1));
  $("toggle-before").addEventListener("click", () => { toggle("before", "toggle-before"); requestPreview(); });
  $("zoom").addEventListener("click", () => setZoom(!state.zoomed));
  $("pick").addEventListener("click", () => { toggle("picking", "pick"); $("stage").classList.toggle("picking", state.picking); });
  $("clear-grey").addEventListener("click", () => setNeutral(null));
  $("curves").addEventListener("click", () => {
    toggle("curves", "curves");
    $("plot").hidden = !state.curves;
    if (state.curves) requestPlot(state.previewSeq);
  });
  $("reset").addEventListener("click", () => {
    state.settings = { mode: "roll", options: {}, neutral: {}, roll_neutral: null };
    buildPanel();
    settingsChanged();
  });
  $("export-all").addEventListener("click", () => startExport(state.scans.filter((s) => s.ok).map((s) => s.id)));
  $("export-selected").addEventListener("click", () => startExport([...state.chosen]));
  document.addEventListener("keydown", (ev) => {
    // A focused control keeps its own keys (a slider's arrows move it).
    const control = ev.target.tagName === "INPUT" || ev.target.tagName === "SELECT";
    if (state.current < 0 || (control && ev.key !== "Escape")) return;
    if (ev.key === "ArrowLeft") step(-1);
    else if (ev.key === "ArrowRight") step(1);
    else if (ev.key === "Escape") closeFrame();
    else if (ev.key === "b" || ev.key === "B") $("toggle-before").click();
    else if (ev.key === "z" || ev.key === "Z") $("zoom").click();
    else if (ev.key === "g" || ev.key === "G") $("pick").click();
    else if (ev.key === "c" || ev.key === "C") $("curves").click();
    else return;
    ev.preventDefault();
  });
  setupStage();
  loadRoll().catch((e) => { $("sheet").textContent = String(e); });
  // A scan added, replaced, cut short or removed shows up within seconds.
  setInterval(() => { if (!document.hidden) loadRoll().catch(() => {}); }, 4000);
}

window.scancolorView = state;
state.refresh = () => loadRoll();
setup();
