// The capture pane: the master switch, the file format, the seven global keys (recorded by
// pressing them) and the save folder. The hotkeys are unregistered only while a key records, so
// pressing an old combination then takes no screenshot.

import { h, row, switchEl, button, note } from './settings-dom.js';
import {
  CAPTURE_FIELDS, storedAccel, accelFailed, captureDirView, heldModifiersText, captureSwitchToast, errorText,
} from './settings-logic.js';

export function capturePane(c) {
  const d = c.deps;
  const { prettyAccel, buildAccel } = d.captureKeys;
  let settings = {};
  let rec = null; // {field, btn, unregistered, saving}

  const apply = async () => {
    try {
      const failed = await c.invoke('apply_capture_shortcuts');
      return Array.isArray(failed) ? failed : [];
    } catch {
      return [];
    }
  };

  function label(btn, field) {
    const v = storedAccel(settings, field);
    btn.textContent = prettyAccel(v || field.def);
    btn.classList.toggle('hk-default', !v);
    btn.title = v ? '点击后按下新的组合键（Esc 取消 / Delete 恢复默认）' : '内置默认值，点击可改';
  }

  // Ends the running recording; with `reapply` the hotkeys come back when they were taken away.
  function endRecording(reapply = true) {
    const r = rec;
    if (!r) return;
    rec = null;
    r.btn.classList.remove('recording');
    label(r.btn, r.field);
    if (reapply && r.unregistered) apply();
  }

  function startRecording(field, btn) {
    rec = { field, btn, unregistered: true, saving: false };
    btn.classList.add('recording');
    btn.textContent = '按下组合键…';
    btn.focus();
    c.invoke('unregister_capture_shortcuts').catch(() => {});
  }

  async function save(accel) {
    const r = rec;
    r.saving = true;
    const key = r.field.key;
    const before = typeof settings[key] === 'string' ? settings[key] : null;
    try {
      await c.update({ [key]: accel || null });
      settings = { ...settings, [key]: accel || null };
    } catch (err) {
      r.saving = false;
      endRecording();
      c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
      return;
    }
    const failed = await apply();
    if (accel && accelFailed(accel, failed)) {
      await c.update({ [key]: before }).catch(() => {});
      settings = { ...settings, [key]: before };
      await apply();
      if (rec === r) endRecording(false);
      c.toast(`「${prettyAccel(accel)}」注册失败，可能已被其它软件占用`, 'error', 3000);
      return;
    }
    if (rec === r) endRecording(false);
    c.toast(`截屏快捷键已设为 ${prettyAccel(accel || r.field.def)}`, 'success', 2200);
  }

  function onKey(e, btn) {
    if (rec?.btn !== btn) return;
    // The recording button keeps its keys from every other handler of the page.
    e.preventDefault();
    e.stopImmediatePropagation();
    if (rec.saving) return;
    if (e.key === 'Escape') {
      endRecording();
      return;
    }
    if (e.key === 'Delete' || e.key === 'Backspace') {
      save('');
      return;
    }
    const accel = buildAccel(e);
    if (accel === null) btn.textContent = heldModifiersText(e);
    else if (accel === '') btn.textContent = '需带 Ctrl / Alt / Shift';
    else save(accel);
  }

  const keyRows = CAPTURE_FIELDS.map((field) => {
    const btn = h('button', { type: 'button', class: 'hk-btn', id: `settings-hk-${field.key}`, dataset: { field: field.key } });
    btn.addEventListener('click', () => {
      if (rec?.btn === btn) {
        endRecording();
        return;
      }
      endRecording();
      startRecording(field, btn);
    });
    btn.addEventListener('keydown', (e) => onKey(e, btn));
    btn.addEventListener('blur', () => {
      if (rec?.btn === btn && !rec.saving) endRecording();
    });
    label(btn, field);
    return { field, btn, el: row({ id: `settings-row-${field.key}`, title: field.label, desc: field.desc, controls: [btn] }) };
  });

  const block = h('div', { id: 'settings-capture-block' });
  const enabled = switchEl({
    id: 'settings-capture-enabled',
    title: '截屏快捷键总开关',
    onchange: async (on, input) => {
      endRecording(false);
      try {
        await c.update({ capture_enabled: on });
        settings = { ...settings, capture_enabled: on };
      } catch (err) {
        input.checked = !on;
        c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
        return;
      }
      block.classList.toggle('capture-off', !on);
      const t = captureSwitchToast(on, await apply());
      c.toast(t.text, t.kind, t.ms);
    },
  });

  const format = h('select', { id: 'settings-capture-format', class: 'settings-select' },
    h('option', { value: 'jpg' }, 'JPG（默认，体积小）'),
    h('option', { value: 'png' }, 'PNG（无损，体积大）'));
  format.addEventListener('change', async () => {
    const v = format.value === 'png' ? 'png' : 'jpg';
    try {
      await c.update({ capture_format: v });
      c.toast(`截图保存格式：${v.toUpperCase()}`, 'info', 1800);
    } catch (err) {
      c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
      format.value = settings.capture_format === 'png' ? 'png' : 'jpg';
    }
  });

  const dirText = h('span', { id: 'settings-capture-dir', class: 'settings-path' });
  const choose = button('选择…', {
    id: 'settings-capture-dir-choose',
    onclick: async () => {
      try {
        const answer = await d.openDialog({ directory: true, multiple: false, title: '选择截图保存文件夹' });
        if (answer === null || answer === undefined) return;
        const dir = d.pickPathOf(answer);
        if (!dir) {
          c.toast(`没取到有效的文件夹：${String(JSON.stringify(answer)).slice(0, 120)}`, 'error', 3600);
          return;
        }
        await c.update({ capture_dir: dir });
        await fill();
        c.toast(`截图保存路径已更新：${dir}`, 'success', 2600);
      } catch (err) {
        c.toast(`选择文件夹失败: ${errorText(err)}`, 'error', 2600);
      }
    },
  });
  const reset = button('默认', {
    id: 'settings-capture-dir-default',
    onclick: async () => {
      try {
        await c.update({ capture_dir: null });
      } catch (err) {
        c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
        return;
      }
      await fill();
      c.toast('已恢复默认：程序目录/vistelo_catch', 'info', 2400);
    },
  });

  block.append(
    row({
      id: 'settings-row-capture-format',
      title: '截图保存格式',
      desc: '保存到磁盘的截图用哪种格式（"保存并编辑"里最终落盘的那份也跟随这里；编辑模式内部用的临时文件仍是 PNG）',
      controls: [format],
    }),
    h('div', { class: 'settings-group-title', id: 'settings-capture-keys-title' }, '全局快捷键'),
    note('软件没在前台时也能按。点一下右侧方框再按新组合键即可改键（Esc 取消、Delete 恢复默认）；录入期间不影响其它操作。'),
    ...keyRows.map((r) => r.el),
    row({ id: 'settings-row-capture-dir', title: '保存路径', desc: '留空 = 程序目录下的 vistelo_catch', controls: [dirText, choose, reset] }),
    note('文件名按截图时间命名（如 20261008_231530.png，同一秒内的第二张加 _2）；全屏、区域、窗口三种截图同时复制到剪贴板，并在指针旁弹出小提示；三种"并编辑"截图保存后在编辑模式中打开；"截屏识别文字"只把识别出的文字放进剪贴板。'));

  const el = h('div', {},
    row({
      id: 'settings-row-capture-enabled',
      title: '启用截屏快捷键',
      desc: `关闭时下面 ${CAPTURE_FIELDS.length} 个快捷键都不生效（默认关闭，避免与其它软件的快捷键打架）`,
      controls: [enabled],
    }),
    block);

  async function fill() {
    try {
      settings = (await c.load()) ?? {};
    } catch {
      settings = {};
    }
    const on = settings.capture_enabled === true;
    enabled.input.checked = on;
    block.classList.toggle('capture-off', !on);
    format.value = settings.capture_format === 'png' ? 'png' : 'jpg';
    for (const r of keyRows) if (rec?.btn !== r.btn) label(r.btn, r.field);
    const stored = typeof settings.capture_dir === 'string' ? settings.capture_dir.trim() : '';
    let def = '';
    if (!stored) def = await c.invoke('capture_default_dir_cmd').catch(() => '');
    const view = captureDirView(stored, typeof def === 'string' ? def : '');
    dirText.textContent = view.text;
    dirText.title = view.title;
  }

  return {
    el,
    load: fill,
    // Closing the dialog during a recording gives the hotkeys back.
    close: () => endRecording(),
    recording: () => rec !== null,
  };
}
