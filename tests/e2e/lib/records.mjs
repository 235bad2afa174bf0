// Request records in the page's form, for the tests that send them.
export const uuid = () => crypto.randomUUID();
export const kv = (key, value, enabled = true) => ({ enabled, key, value });

// A request with every list empty; `over` replaces fields.
export function request(over = {}) {
  return {
    id: uuid(), name: 'Req', method: 'GET', url: '', params: [], headers: [], auth: { type: 'none' },
    body: { body_type: 'none', raw: '', url_encoded: [], multipart: [] }, extractors: [], ...over,
  };
}
