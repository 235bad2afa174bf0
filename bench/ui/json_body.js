// The large JSON answer of the view benchmarks: an array of small objects (id, name, email,
// active, score, two tags, an address; about 155 bytes each) of at least `bytes` bytes.
"use strict";

function bodyOfSize(bytes) {
  const parts = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const item = JSON.stringify({
      id: i, name: "user " + i, email: "user" + i + "@example.com", active: i % 3 !== 0,
      score: (i * 7919) % 1000 / 10, tags: ["t" + (i % 5), "g" + (i % 7)], address: { city: "City " + (i % 90), zip: 10000 + i },
    });
    parts.push(item);
    size += item.length + 1;
  }
  return { text: "[" + parts.join(",") + "]", items: parts.length };
}

module.exports = { bodyOfSize };
