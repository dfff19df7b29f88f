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
import { keepSearchesWarm } from './mat-mang/tim-kiem.js';
import {
  currentForm, formIsEmpty, formIsUnused, onFormEmptied, renderOrder, startForm, wireOrderForm,
} from './mat-mang/don-hang.js';
import { setSaveButtons, dialogShowing, wirePayments } from './mat-mang/thanh-toan.js';
import { redrawAppointmentsIfShown, wireLists } from './mat-mang/danh-sach.js';

window.__ondessaKetNoi = connectivityChanged;
onFormEmptied(returnWhenIdle);

connectPage({
  formIsEmpty: formIsEmpty,
  formIsUnused: formIsUnused,
  dialogShowing: dialogShowing,
  afterHeader: setSaveButtons,
  afterConnectivity: function () { if (currentForm()) renderOrder(); },
  afterStatus: redrawAppointmentsIfShown,
});

function replaceBody(text) {
  document.body.textContent = text;
}

function showWorkingPage() {
  show($('trang'), true);
  wireHeader();
  wireOrderForm();
  wirePayments();
  wireLists();
  startForm();
  renderHeader();
  keepSearchesWarm();
  keepListsRead();
  setInterval(refreshStatus, 15000);
}

function start() {
  if (!desktop || !offline) {
    replaceBody('Trang này chỉ mở được trong ứng dụng Ondessa cho máy tính.');
    return;
  }
  const query = new URLSearchParams(window.location.search);
  if (query.get('in')) {
    startPrintMode(query.get('in'), query.get('ma') || '');
    return;
  }
  load().then(function () {
    if (!spaData()) showNoData();
    else showWorkingPage();
  }, function (error) {
    replaceBody('Không đọc được dữ liệu trên máy: ' + errorText(error));
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
