// Reads what the page paints from computed styles and reports text below 4.5:1 against
// the background it sits on, and field, check and track edges below 3:1. Runs in the page.
export function contrastFaults({ textMin = 4.5, edgeMin = 3 } = {}) {
  const parse = (c) => {
    // Mixed colours compute to color(srgb r g b / a) with channels in 0..1.
    const s = /color\(srgb ([^)]+)\)/.exec(c || '');
    if (s) {
      const p = s[1].split(/[ /]+/).filter(Boolean).map(Number);
      return { r: p[0] * 255, g: p[1] * 255, b: p[2] * 255, a: p.length > 3 ? p[3] : 1 };
    }
    const m = /rgba?\(([^)]+)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const ch = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
    return { r: ch('r'), g: ch('g'), b: ch('b'), a };
  };
  const lum = (c) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const ratio = (a, b) => { const x = lum(a); const y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');

  const bodyBg = parse(getComputedStyle(document.body).backgroundColor);
  const rootBg = parse(getComputedStyle(document.documentElement).backgroundColor);
  const canvas = over(bodyBg ?? { r: 0, g: 0, b: 0, a: 0 }, over(rootBg ?? { r: 255, g: 255, b: 255, a: 0 }, { r: 255, g: 255, b: 255, a: 1 }));

  /** The colour behind an element (its own background excluded unless asked), or null when an image or gradient paints it. */
  const behind = (el, includeSelf) => {
    const layers = [];
    for (let n = includeSelf ? el : el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
      const cs = getComputedStyle(n);
      if (cs.backgroundImage && cs.backgroundImage !== 'none') return null;
      const c = parse(cs.backgroundColor);
      if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
    }
    let bg = canvas;
    for (let i = layers.length - 1; i >= 0; i -= 1) bg = over(layers[i], bg);
    return bg;
  };
  const opacityOf = (el) => { let o = 1; for (let n = el; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    const cs = getComputedStyle(el);
    if (cs.visibility !== 'visible') return false;
    if (cs.clip && cs.clip !== 'auto' && cs.position === 'absolute') return false;
    for (let n = el; n; n = n.parentElement) {
      const s = getComputedStyle(n);
      if (s.display === 'none' || Number(s.opacity) === 0) return false;
      if (s.clipPath && s.clipPath.startsWith('inset(50%')) return false;
    }
    return true;
  };
  const inactive = (el) => !!el.closest('[disabled], [aria-disabled="true"], [data-disabled], fieldset:disabled, [inert]');
  const name = (el) => {
    const t = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : ''} "${t.slice(0, 40)}"`;
  };

  const faults = [];
  const seen = new Set();
  // Text: every element that holds its own text.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.nodeValue.trim()) continue;
    const el = t.parentElement;
    if (!el || seen.has(el)) continue;
    seen.add(el);
    if (el.closest('script, style, noscript, option, svg') || inactive(el) || !shown(el)) continue;
    const cs = getComputedStyle(el);
    const bg = behind(el, true);
    if (!bg) continue;
    const fg = parse(cs.color);
    if (!fg) continue;
    const c = over({ ...fg, a: fg.a * opacityOf(el) }, bg);
    const r = ratio(c, bg);
    if (r < textMin) faults.push({ kind: 'text', what: name(el), fg: hex(c), bg: hex(bg), ratio: Math.round(r * 100) / 100 });
  }
  // Edges: fields, checks, switches and tracks must stand out from what they sit on.
  const edges = document.querySelectorAll('input:not([type=hidden]):not([type=range]):not([type=file]), textarea, .mantine-Checkbox-input, .mantine-Radio-radio, .mantine-Switch-track, .mantine-Slider-track, .mantine-Progress-root, [role="meter"], [data-contrast-edge]');
  for (const el of edges) {
    if (inactive(el) || !shown(el)) continue;
    const cs = getComputedStyle(el);
    // Native checks and radios hidden under a drawn one are not what the user sees.
    if ((el.type === 'checkbox' || el.type === 'radio') && !el.matches('.mantine-Checkbox-input, .mantine-Radio-radio')) continue;
    const under = behind(el, false);
    if (!under) continue;
    const own = parse(cs.backgroundColor);
    const fill = own && own.a > 0 ? over(own, under) : under;
    let best = ratio(fill, under);
    for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
      if (parseFloat(cs[`border${side}Width`]) < 1 || cs[`border${side}Style`] === 'none') continue;
      const b = parse(cs[`border${side}Color`]);
      if (b && b.a > 0) best = Math.max(best, ratio(over(b, fill), under));
    }
    // A track shows through its filled part as well.
    for (const part of el.querySelectorAll('.mantine-Slider-bar, .mantine-Progress-section, [data-contrast-part]')) {
      const p = parse(getComputedStyle(part).backgroundColor);
      if (p && p.a > 0 && part.getBoundingClientRect().width >= 2) best = Math.max(best, Math.min(ratio(over(p, fill), under), ratio(over(p, fill), fill)));
    }
    if (best < edgeMin) faults.push({ kind: 'edge', what: name(el), fg: hex(fill), bg: hex(under), ratio: Math.round(best * 100) / 100 });
  }
  return faults;
}
