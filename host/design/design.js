// The design page's own code: its controls, the runs of the module
// (design_module.js, before this script in the same module script) and
// their drawing into the scope of scope.js.
'use strict';
