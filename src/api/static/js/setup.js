// The POP setup page. The guided wizard's steps join this script.
'use strict';
