// Loaded into the page under test before the program's own script: it
// counts the program's frames by their draws on the canvas (a framebuffer
// put on a 2D canvas, or a WebGL draw call), keeps a 10 ms timer
// that ticks only while the page is responsive, and gathers both, with the
// time of the first frame, in window.quorvelProbe for the browser check:
// its first draw call, and the next animation frame after it, by when the
// drawn frame has gone to the screen.
(function () {
  var probe = { draws: 0, firstDrawMs: null, frameAfterDrawMs: null, ticks: 0,
                longestTickGapMs: 0, errors: [] };
  window.quorvelProbe = probe;
  function counted(prototype, name) {
    var original = prototype[name];
    prototype[name] = function () {
      if (probe.draws === 0) {
        probe.firstDrawMs = performance.now();
        requestAnimationFrame(function () { probe.frameAfterDrawMs = performance.now(); });
      }
      probe.draws += 1;
      return original.apply(this, arguments);
    };
  }
  counted(CanvasRenderingContext2D.prototype, 'putImageData');
  [window.WebGLRenderingContext, window.WebGL2RenderingContext].forEach(function (context) {
    if (!context) return;
    counted(context.prototype, 'drawArrays');
    counted(context.prototype, 'drawElements');
  });
  var lastTick = performance.now();
  setInterval(function () {
    var now = performance.now();
    probe.longestTickGapMs = Math.max(probe.longestTickGapMs, now - lastTick);
    lastTick = now;
    probe.ticks += 1;
  }, 10);
  window.addEventListener('error', function (event) { probe.errors.push(String(event.message)); });
})();
