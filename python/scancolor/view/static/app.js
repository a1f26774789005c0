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
  const out = { mode: s.mode, options: s.options, neutral: {}, roll_neutral: s.roll_neutral };
  if (s.mode === "frame" && s.neutral[scan.id]) out.neutral[scan.id] = s.neutral[scan.id];
  if (s.mode === "frame") out.roll_neutral = null;
  return out;
}

// ---- The settings panel, built from the layer's table ----------------------

function applies(entry) {
  if (!entry.methods.includes(method())) return false;
  if (state.settings.mode === "roll" && !entry.roll) return false;
  if (state.settings.mode === "roll" && entry.option === "film-gamma") return true;
  return true;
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
        o.textContent = c === "" ? "as scanned" : c;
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
  // The settings the layer refuses are not kept: a roll cannot use the
  // library's method.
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
    if (r.status === 404) loadRoll();
    return;
  }
  const blob = await r.blob();
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  if (seq !== state.previewSeq) return;
  const canvas = $("preview");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d", { willReadFrequently: true }).drawImage(bitmap, 0, 0);
  state.previewPage = {
    width: bitmap.width, height: bitmap.height,
    pageWidth: Number(r.headers.get("X-Page-Width")), pageHeight: Number(r.headers.get("X-Page-Height")),
  };
  showError("");
  const report = r.headers.get("X-Report");
  if (report) $("report").textContent = JSON.parse('"' + report + '"');
  fitCanvas();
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

// The preview fitted to the window (larger or smaller), or 1:1.
function fitCanvas() {
  const canvas = $("preview"), stage = $("stage");
  if (!canvas.width) return;
  const k = state.zoomed ? 1 : Math.min(stage.clientWidth / canvas.width, stage.clientHeight / canvas.height);
  canvas.style.width = Math.max(1, Math.floor(canvas.width * k)) + "px";
  canvas.style.height = Math.max(1, Math.floor(canvas.height * k)) + "px";
}

// The preview's pixel under a point of the window.
function previewPoint(ev) {
  const c = $("preview").getBoundingClientRect();
  const p = state.previewPage;
  const x = Math.floor((ev.clientX - c.left) * p.width / c.width);
  const y = Math.floor((ev.clientY - c.top) * p.height / c.height);
  return [Math.max(0, Math.min(p.width - 1, x)), Math.max(0, Math.min(p.height - 1, y))];
}

// A region of the preview in the scan's own pixels.
function toScan(x0, y0, x1, y1) {
  const p = state.previewPage;
  const sx = p.pageWidth / p.width, sy = p.pageHeight / p.height;
  const x = Math.floor(x0 * sx), y = Math.floor(y0 * sy);
  const w = Math.max(1, Math.ceil((x1 + 1) * sx) - x), h = Math.max(1, Math.ceil((y1 + 1) * sy) - y);
  return [x, y, Math.min(w, p.pageWidth - x), Math.min(h, p.pageHeight - y)];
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
  const c = $("preview").getBoundingClientRect(), stage = $("stage").getBoundingClientRect();
  const kx = c.width / p.pageWidth, ky = c.height / p.pageHeight;
  m.hidden = false;
  m.style.left = (c.left - stage.left + $("stage").scrollLeft + rect[0] * kx) + "px";
  m.style.top = (c.top - stage.top + $("stage").scrollTop + rect[1] * ky) + "px";
  m.style.width = Math.max(2, rect[2] * kx) + "px";
  m.style.height = Math.max(2, rect[3] * ky) + "px";
}

function setupStage() {
  const stage = $("stage");
  let drag = null;
  stage.addEventListener("mousedown", (ev) => {
    if (!state.previewPage || ev.button !== 0) return;
    ev.preventDefault();
    if (state.picking) drag = { pick: true, start: previewPoint(ev) };
    else if (state.zoomed) drag = { pan: true, x: ev.clientX, y: ev.clientY, left: stage.scrollLeft, top: stage.scrollTop };
  });
  window.addEventListener("mousemove", (ev) => {
    if (!drag) return;
    if (drag.pan) {
      stage.scrollLeft = drag.left - (ev.clientX - drag.x);
      stage.scrollTop = drag.top - (ev.clientY - drag.y);
    } else {
      const [x, y] = previewPoint(ev);
      const [a, b] = drag.start;
      drawMarquee(toScan(Math.min(a, x), Math.min(b, y), Math.max(a, x), Math.max(b, y)));
    }
  });
  window.addEventListener("mouseup", (ev) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (!d.pick) return;
    let [x, y] = previewPoint(ev);
    let [a, b] = d.start;
    if (Math.abs(x - a) < 2 && Math.abs(y - b) < 2) {
      // A click: the few pixels around the point.
      a = Math.max(0, x - 4); b = Math.max(0, y - 4);
      x = Math.min(state.previewPage.width - 1, x + 4); y = Math.min(state.previewPage.height - 1, y + 4);
    }
    setNeutral(toScan(Math.min(a, x), Math.min(b, y), Math.max(a, x), Math.max(b, y)));
  });
  window.addEventListener("resize", () => { fitCanvas(); drawMarquee(); });
  stage.addEventListener("scroll", () => drawMarquee());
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
    body: JSON.stringify({ ids, settings: state.settings, out: $("out").value }),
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
  $("zoom").addEventListener("click", () => { toggle("zoomed", "zoom"); $("stage").classList.toggle("zoomed", state.zoomed); fitCanvas(); drawMarquee(); });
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
    if (ev.target.tagName === "INPUT" && ev.target.type !== "range" && ev.target.type !== "checkbox") return;
    if (state.current < 0) return;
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
setup();
