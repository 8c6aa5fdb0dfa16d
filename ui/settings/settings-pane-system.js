// The system pane: associations, the "Open with" entry, the open keys, autostart, the tray, the
// boss key, logging and the thumbnail cache. Each switch shows what its owner answered.

import { h, row, switchEl, segmented, button, note } from './settings-dom.js';
import { bossKeyToast, errorText } from './settings-logic.js';

// A Linux file manager publishes no selection, so the open keys would never find an image; the
// switch still shows and sets the stored choice, and the back end names the reason once it is on.
const OPEN_KEYS_UNAVAILABLE = '本机无法使用：Linux 的文件管理器不对外公开当前选中的文件，Shift+V / Shift+E 读不到要打开的图片。';
const NO_TRAY_HOST = '本机没有运行系统托盘（状态通知区），关窗时只能直接退出。';

export function systemPane(c) {
  const d = c.deps;
  const exts = d.assocExts;

  const action = (cmd, ok, prefix) => async () => {
    try {
      await c.invoke(cmd, { extensions: [...exts] });
      c.toast(ok, 'success', 3500);
    } catch (err) {
      c.toast(`${prefix}${errorText(err)}`, 'error', 3500);
    }
  };

  // A switch whose owner is a back-end command: on failure it flips back.
  const commandSwitch = ({ id, title, cmd, ok, failPrefix, after }) => switchEl({
    id,
    title,
    onchange: async (on, input) => {
      try {
        const state = await c.invoke(cmd, { enabled: on });
        input.checked = typeof state === 'boolean' ? state : on;
        const [text, kind, ms] = ok(input.checked);
        c.toast(text, kind, ms);
        after?.(null);
      } catch (err) {
        input.checked = !on;
        c.toast(`${failPrefix}${errorText(err)}`, 'error', 3000);
        after?.(err);
      }
    },
  });

  // Open keys.
  const openKeysWarn = note('', { id: 'settings-open-keys-warn', cls: 'settings-warn' });
  openKeysWarn.hidden = true;
  const readOpenKeys = () => c.invoke('get_open_keys_status').catch(() => null);
  const openKeys = switchEl({
    id: 'settings-open-keys',
    title: '开启后：文件管理器/桌面选中图片 → Shift+V 看图 / Shift+E 编辑',
    onchange: async (on, input) => {
      try {
        await c.invoke('set_open_keys_enabled', { enabled: on });
      } catch (err) {
        input.checked = !on;
        c.toast(`快捷打开设置失败：${errorText(err)}`, 'error', 3000);
        return;
      }
      const status = await readOpenKeys();
      showOpenKeys(status);
      const failed = Array.isArray(status?.failed) ? status.failed : [];
      if (on && failed.length) c.toast(`部分组合键没绑上（可能被占用）：${failed.join('、')}`, 'error', 3600);
      else if (on) c.toast('已开启：文件管理器里选中图片，按 Shift+V 看图 / Shift+E 编辑', 'success', 2800);
      else c.toast('已关闭文件管理器快捷打开', 'info', 2800);
    },
  });
  const showOpenKeys = (status) => {
    openKeys.input.checked = Boolean(status?.enabled);
    const failed = Array.isArray(status?.failed) ? status.failed : [];
    openKeysWarn.hidden = failed.length === 0;
    openKeysWarn.textContent = failed.length ? `⚠ 这些组合键没绑上（多半被别的软件占用）：${failed.join('、')}` : '';
  };

  const autostart = commandSwitch({
    id: 'settings-autostart',
    title: '开机自动启动',
    cmd: 'set_autostart',
    ok: (on) => (on ? ['已设为开机启动', 'success', 2000] : ['已取消开机启动', 'info', 2000]),
    failPrefix: '开机启动设置失败：',
  });
  const trayNote = note(NO_TRAY_HOST, { id: 'settings-tray-note', cls: 'settings-warn' });
  trayNote.hidden = true;
  const tray = commandSwitch({
    id: 'settings-tray',
    title: '关闭窗口后收进托盘（不退出）',
    cmd: 'set_tray_on_close',
    ok: (on) => [on ? '关闭窗口将收进托盘（点托盘图标唤回）' : '关闭窗口将直接退出', 'info', 2400],
    failPrefix: '托盘设置失败：',
    after: (err) => {
      // The tray's own refusal names the missing host; the row then says what that means here.
      trayNote.hidden = !(err && /托盘不可用|StatusNotifierWatcher/.test(errorText(err)));
    },
  });
  const logging = commandSwitch({
    id: 'settings-logging',
    title: '开启日志（默认关闭）',
    cmd: 'set_logging_enabled',
    ok: (on) => [on ? '日志已开启，异常时把日志发给作者协助定位' : '日志已关闭', 'info', 2400],
    failPrefix: '日志开关设置失败：',
  });

  // Boss key: the page's own store.
  const boss = d.getBossKeyConfig();
  const bossDim = [];
  const syncBossDim = (on) => {
    for (const r of bossDim) r.classList.toggle('settings-dimmed', !on);
  };
  const bossSwitch = switchEl({
    id: 'settings-boss-key',
    checked: boss.enabled,
    title: '启用老板键（连按两次触发键）',
    onchange: (on, input) => {
      const cfg = d.setBossKeyConfig({ enabled: on });
      input.checked = cfg.enabled;
      syncBossDim(cfg.enabled);
      const t = bossKeyToast(cfg);
      c.toast(t.text, t.kind, 2400);
    },
  });
  const bossKey = segmented({
    id: 'settings-boss-key-key',
    options: [{ value: 'ctrl', text: 'Ctrl' }, { value: 'alt', text: 'Alt' }],
    active: boss.key,
    onpick: (v) => bossKey.mark(d.setBossKeyConfig({ key: v }).key),
  });
  const bossAction = segmented({
    id: 'settings-boss-key-action',
    options: [{ value: 'minimize', text: '缩到托盘' }, { value: 'exit', text: '退出程序' }],
    active: boss.action,
    onpick: (v) => bossAction.mark(d.setBossKeyConfig({ action: v }).action),
  });

  // Thumbnail cache.
  const cacheSize = h('span', { id: 'settings-thumb-cache-size', class: 'settings-value' }, '计算中...');
  const readCache = async () => {
    try {
      cacheSize.textContent = `已占用 ${d.formatSize(Number(await c.invoke('get_thumb_cache_size_cmd')))}`;
    } catch {
      cacheSize.textContent = '暂无缓存';
    }
  };
  const clearCache = button('清理', {
    id: 'settings-thumb-cache-clear',
    onclick: async () => {
      try {
        await c.invoke('clear_thumb_cache_cmd');
        c.toast('缩略图缓存已清理', 'success', 2000);
        await readCache();
      } catch (err) {
        c.toast(`清理失败: ${errorText(err)}`, 'error', 2600);
      }
    },
  });

  const name = d.appName;
  const bossKeyRow = row({ id: 'settings-row-boss-key-key', title: '老板键 · 触发键', desc: 'Ctrl：连按两次；Alt：连按三次。带 Shift / Super 等修饰键时不算', controls: [bossKey] });
  const bossActionRow = row({ id: 'settings-row-boss-key-action', title: '老板键 · 动作', desc: '缩到托盘：任务栏不再显示，点托盘图标唤回；退出：直接关掉程序（有未保存的编辑会先确认）', controls: [bossAction] });
  bossDim.push(bossKeyRow, bossActionRow);
  syncBossDim(boss.enabled);

  const el = h('div', {},
    row({
      id: 'settings-row-assoc',
      title: '默认看图程序',
      desc: `将 ${name} 设为常用图片格式的默认打开方式（jpg / png / webp / heic 等 ${exts.length} 种）`,
      controls: [
        button('设为默认', { id: 'settings-assoc-set', cls: 'dialog-btn dialog-btn-primary settings-small-btn', onclick: action('set_file_association', '已设为默认看图程序', '设置关联失败: ') }),
        button('取消', { id: 'settings-assoc-remove', onclick: action('remove_file_association', '已取消文件关联', '取消关联失败: ') }),
      ],
    }),
    row({
      id: 'settings-row-context-menu',
      title: '文件管理器右键菜单',
      desc: '图片右键加入"用 秀览 打开"（不改默认程序；写入 Nautilus、Nemo 与 Dolphin 的右键动作）',
      controls: [
        button('添加', { id: 'settings-context-menu-add', onclick: action('add_context_menu_cmd', '已添加右键菜单', '添加右键菜单失败: ') }),
        button('移除', { id: 'settings-context-menu-remove', onclick: action('remove_context_menu_cmd', '已移除右键菜单', '移除右键菜单失败: ') }),
      ],
    }),
    row({
      id: 'settings-row-open-keys',
      title: '文件管理器快捷打开',
      desc: `在文件管理器或桌面选中一张图片后，按 Shift + V 看图、Shift + E 编辑；只在文件管理器或桌面在前台且选中了图片时才占用这两个组合键（重命名框、地址栏里打字时不占用），${name} 需在运行中（最小化或在托盘里即可）。`,
      controls: [openKeys],
      extra: [note(OPEN_KEYS_UNAVAILABLE, { id: 'settings-open-keys-unavailable', cls: 'settings-warn' }), openKeysWarn],
    }),
    row({
      id: 'settings-row-autostart',
      title: '开机启动',
      desc: `开机后自动启动 ${name}（用户级设置，写在 ~/.config/autostart 里，桌面环境的「启动应用程序」中可见、可停用）`,
      controls: [autostart],
    }),
    row({
      id: 'settings-row-tray',
      title: '关闭后收进托盘',
      desc: '关窗不退出，收进托盘继续待命（截屏快捷键仍可用）；左键点托盘图标唤回，右键「退出」才真退',
      controls: [tray],
      extra: trayNote,
    }),
    row({
      id: 'settings-row-boss-key',
      title: '老板键',
      desc: `有人走近时快速连按下面的触发键：直接藏进托盘或退出。只在 ${name} 窗口前台时生效；Ctrl 连按两次、Alt 连按三次。中间按了别的键或点了鼠标就作废。`,
      controls: [bossSwitch],
    }),
    bossKeyRow,
    bossActionRow,
    row({ id: 'settings-row-logging', title: '日志', desc: '如系统运行异常，开启日志功能协助定位问题', controls: [logging] }),
    row({ id: 'settings-row-thumb-cache', title: '缩略图磁盘缓存', desc: '清理后首次浏览会重新生成', controls: [cacheSize, clearCache] }));

  async function load() {
    await Promise.all([
      c.invoke('get_system_toggles').then((t) => {
        autostart.input.checked = t?.autostart === true;
        tray.input.checked = t?.tray_on_close === true;
        logging.input.checked = t?.logging === true;
      }).catch(() => {}),
      readOpenKeys().then(showOpenKeys),
      readCache(),
    ]);
  }
  return { el, load };
}
