// The order in which the client writes a request's fields, written out once
// for every suite that compares whole heads or field lists (the unit tests
// have theirs in tests/support/request_heads.h). HTTP/1.1: the request line,
// Host, User-Agent, the request's own fields (sorted by name), Accept-Encoding,
// then Proxy-Authorization. HTTP/2: the pseudo-header fields, the request's own
// fields, accept-encoding, then user-agent.

// The field lines of an HTTP/1.1 head after its request line, in order.
// `userAgent` is the User-Agent line as the caller compares it (text or a
// RegExp); `ownFields` are whole lines, already in the order written.
export function h1FieldLines({ host, userAgent, ownFields = [], proxyAuthorization }) {
  return [
    `Host: ${host}`,
    userAgent,
    ...ownFields,
    'Accept-Encoding: gzip',
    ...(proxyAuthorization ? [`Proxy-Authorization: ${proxyAuthorization}`] : []),
  ];
}

// The names of an HTTP/1.1 head's fields, in order, the request's own as given.
export function h1FieldNames(ownFieldNames = []) {
  return ['Host', 'User-Agent', ...ownFieldNames, 'Accept-Encoding'];
}

// The names of an HTTP/2 request's fields, in order, the request's own as given.
export function h2FieldNames(ownFieldNames = []) {
  return [':authority', ':method', ':path', ':scheme', ...ownFieldNames, 'accept-encoding', 'user-agent'];
}
