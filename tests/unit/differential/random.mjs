// mulberry32: a small seeded generator, so a failing run can be repeated from its seed.
export function seeded(seedValue) {
  let seed = Number(seedValue) >>> 0;
  function random() {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const pick = (list) => list[Math.floor(random() * list.length)];
  return { random, pick };
}
