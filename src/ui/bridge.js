// The page's side of the host bridge, served as "/__bridge.js" and put
// first in every page the bridge serves. It takes the run token and the
// view's ticket from the URL fragment (or, after a reload, from this tab's
// session storage), removes them from the address bar, and carries
// chrome.webview.postMessage over the "/__bridge" socket. Calls made before
// the socket opens wait for it; frames from the host are script.
(function () {
  'use strict';
  var KEY = 'slogar.bridge';
  var creds = null;
  var m = /^#t=([0-9a-f]{32})&k=([0-9a-f]{32})$/.exec(location.hash);
  if (m) {
    creds = { t: m[1], k: m[2] };
    try { sessionStorage.setItem(KEY, JSON.stringify(creds)); } catch (e) {}
    history.replaceState(history.state, '', location.pathname + location.search);
  } else {
    try { creds = JSON.parse(sessionStorage.getItem(KEY) || 'null'); } catch (e) { creds = null; }
  }
  var waiting = [];
  var socket = null;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (text) {
      if (socket && socket.readyState === 1) socket.send(String(text));
      else waiting.push(String(text));
    }
  };
  function connect() {
    if (!creds || !/^[0-9a-f]{32}$/.test(creds.t) || !/^[0-9a-f]{32}$/.test(creds.k)) return;
    socket = new WebSocket('ws://' + location.host + '/__bridge?t=' + creds.t + '&k=' + creds.k);
    socket.onopen = function () {
      var q = waiting;
      waiting = [];
      for (var i = 0; i < q.length; i++) socket.send(q[i]);
    };
    socket.onmessage = function (e) {
      try { (0, eval)(String(e.data)); } catch (err) { console.error('host script failed:', err); }
    };
  }
  if (document.readyState === 'complete') connect();
  else window.addEventListener('load', connect);
})();
