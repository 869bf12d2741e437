// Loaded as a classic script before anything else in the page so that it also sees refusals of
// the page security policy raised while the page is still loading (a module script runs too
// late for those). Each refusal is logged to the console, which the shell can forward to its own
// output, and kept in window.__quillonViolations for tests that drive the page.
(function () {
  'use strict';
  var seen = [];
  window.__quillonViolations = seen;
  document.addEventListener('securitypolicyviolation', function (event) {
    var entry = {
      directive: event.effectiveDirective || event.violatedDirective || '',
      blocked: event.blockedURI || '',
      source: event.sourceFile || '',
      line: event.lineNumber || 0,
    };
    seen.push(entry);
    console.error('[CSP] refused ' + entry.directive + ' ' + (entry.blocked || '(inline)') +
      (entry.source ? ' at ' + entry.source + ':' + entry.line : ''));
  });
})();
