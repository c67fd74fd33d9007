// Imported first by the entry module: from here on the page's uncaught errors and unhandled
// rejections (those of evaluating the modules after this one included) reach the UI log.
import { installFailureLog } from '../core/report.js';

installFailureLog(window);
