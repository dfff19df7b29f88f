// The offline order page: orders made from the encrypted local copy of the
// spa's data while the server is down or slow, lists of that copy, and the
// receipt print view. The page's parts are the modules in mat-mang/; this
// entry starts the view the address asks for and connects the parts. Nothing
// global but the connectivity callback.
import { $, show, errorText } from './mat-mang/chung.js';
import {
  desktop, offline, connectPage, connectivityChanged, returnWhenIdle, spaData, load, renderHeader, refreshStatus, wireHeader,
  showNoData, keepListsRead,
} from './mat-mang/du-lieu.js';
import { startPrintMode } from './mat-mang/hoa-don.js';

const printView = Boolean(new URLSearchParams(window.location.search).get('in'));

// The print window shows one receipt: the order form, searches, payments and
// lists are loaded only by the working page, while its data is read.
let parts = null;
const partsLoaded = printView ? null : Promise.all([
  import('./mat-mang/tim-kiem.js'),
  import('./mat-mang/don-hang.js'),
  import('./mat-mang/thanh-toan.js'),
  import('./mat-mang/danh-sach.js'),
]).then(function (modules) {
  parts = { search: modules[0], form: modules[1], payments: modules[2], lists: modules[3] };
  parts.form.onFormEmptied(returnWhenIdle);
  return parts;
});

window.__ondessaKetNoi = connectivityChanged;

// Until the parts are in there is no form: nothing typed, no dialog open.
connectPage({
  formIsEmpty: function () { return !parts || parts.form.formIsEmpty(); },
  formIsUnused: function () { return !parts || parts.form.formIsUnused(); },
  dialogShowing: function () { return Boolean(parts) && parts.payments.dialogShowing(); },
  afterHeader: function () { if (parts) parts.payments.setSaveButtons(); },
  afterConnectivity: function () { if (parts && parts.form.currentForm()) parts.form.renderOrder(); },
  afterStatus: function () { if (parts) parts.lists.redrawAppointmentsIfShown(); },
});

function replaceBody(text) {
  document.body.textContent = text;
}

function showWorkingPage() {
  show($('trang'), true);
  wireHeader();
  parts.form.wireOrderForm();
  parts.payments.wirePayments();
  parts.lists.wireLists();
  parts.form.startForm();
  renderHeader();
  parts.search.keepSearchesWarm();
  keepListsRead();
  setInterval(refreshStatus, 15000);
}

function start() {
  if (!desktop || !offline) {
    replaceBody('Trang này chỉ mở được trong ứng dụng Ondessa cho máy tính.');
    return;
  }
  const query = new URLSearchParams(window.location.search);
  if (printView) {
    startPrintMode(query.get('in'), query.get('ma') || '');
    return;
  }
  Promise.all([load(), partsLoaded]).then(function () {
    if (!spaData()) showNoData();
    else showWorkingPage();
  }, function (error) {
    replaceBody('Không đọc được dữ liệu trên máy: ' + errorText(error));
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
