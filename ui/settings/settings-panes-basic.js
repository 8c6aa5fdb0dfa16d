// The settings panes that live on the page itself: appearance, feature switches, keys, about and
// acknowledgements. Each builder takes the dialog's context and answers {el, load}.

import { h, row, switchEl, segmented, button, note } from './settings-dom.js';
import { keyChipText, playbackSpeedLabel, errorText } from './settings-logic.js';
import { groupedSwitches } from '../page/feature-switches.js';
import { OVERRIDES_KEY, bindableList, currentBinding, resetBinding } from '../page/shortcuts.js';
import { OSS_LIST } from './oss-list.js';

export function appearancePane(c) {
  const d = c.deps;
  const theme = d.themeState;
  const palette = h('div', { class: 'settings-accent-palette', id: 'settings-accent-palette', hidden: true },
    theme.presets.map((p) => h('button', {
      type: 'button',
      class: 'settings-swatch',
      title: p.label,
      style: `background:${p.color}`,
      dataset: { accentId: p.id },
      onclick: () => {
        theme.setAccent(p.id);
        palette.hidden = true;
      },
    })));
  const setMode = (mode) => {
    theme.setMode(mode);
    theme.applyTheme();
  };
  const light = button('浅色', {
    id: 'settings-theme-light',
    cls: 'settings-seg-btn',
    onclick: () => {
      setMode('light');
      palette.hidden = true;
    },
  });
  const dark = button('深色', {
    id: 'settings-theme-dark',
    cls: 'settings-seg-btn',
    onclick: () => {
      setMode('dark');
      palette.hidden = !palette.hidden;
    },
  });

  const filmstrip = switchEl({
    id: 'settings-filmstrip',
    checked: d.isFilmstripEnabled(),
    title: '底部缩略图导航条',
    onchange: (on, input) => {
      d.setFilmstripEnabled(on);
      input.checked = d.isFilmstripEnabled();
    },
  });

  const zoom = segmented({
    id: 'settings-default-zoom',
    options: [{ value: 'fit', text: '适应窗口' }, { value: '100', text: '原始大小' }],
    active: d.appPrefs.defaultZoom,
    onpick: (v) => {
      d.appPrefs.defaultZoom = v;
      zoom.mark(v);
      d.syncOriginalBtn();
      c.update({ default_zoom: v }).catch(() => {});
    },
  });

  const wheel = segmented({
    id: 'settings-wheel',
    options: [{ value: 'navigate', text: '切换图片' }, { value: 'zoom', text: '放大缩小' }],
    active: d.getWheelAction(),
    onpick: (v) => {
      d.setWheelAction(v);
      wheel.mark(d.getWheelAction());
    },
  });

  const speed = d.getPlaybackSpeed();
  const speedLabel = h('span', { class: 'settings-slider-label', id: 'settings-playback-speed-label' }, playbackSpeedLabel(speed));
  const slider = h('input', {
    type: 'range', min: 1, max: 10, step: 1, id: 'settings-playback-speed', value: speed,
    oninput: (e) => {
      const v = Number(e.target.value);
      c.lsSet('playback_speed', String(v));
      speedLabel.textContent = playbackSpeedLabel(v);
    },
  });

  const end = segmented({
    id: 'settings-playback-end',
    options: [{ value: 'stop', text: '停在最后' }, { value: 'loop', text: '循环' }, { value: 'pingpong', text: '往返' }],
    active: d.getPlaybackEnd(),
    onpick: (v) => {
      c.lsSet('playback_end', v);
      end.mark(d.getPlaybackEnd());
    },
  });

  const fullscreen = switchEl({
    id: 'settings-playback-fullscreen',
    checked: d.getPlaybackFullscreen(),
    title: '进入播放自动全屏',
    onchange: (on, input) => {
      c.lsSet('playback_fullscreen', on ? '1' : '0');
      input.checked = d.getPlaybackFullscreen();
    },
  });

  const el = h('div', {},
    row({
      id: 'settings-row-theme',
      title: '界面配色',
      desc: '浅色为默认；选深色后可从色盘挑选整体色调（替换紫色系：背景/边框/工具条联动）',
      controls: [h('div', { class: 'settings-segmented' }, light, dark)],
      extra: palette,
    }),
    row({ id: 'settings-row-filmstrip', title: '底部缩略图导航条', desc: '看图时在底部显示同目录缩略图条，点击跳转、滚轮快速掠过', controls: [filmstrip] }),
    row({ id: 'settings-row-default-zoom', title: '打开图片时默认', desc: '控制首次显示时的初始缩放', controls: [zoom] }),
    row({ id: 'settings-row-wheel', title: '鼠标滚轮', desc: '看图时滚轮的用途；长图（图上滚动）与播放态仍按原样，Ctrl+滚轮始终是缩放', controls: [wheel] }),
    row({ id: 'settings-row-playback-speed', title: '播放速度', desc: '横向＝每张停留秒数；纵向＝滚动快慢。播放中的小面板也能调，记住上次', controls: [slider, speedLabel] }),
    row({ id: 'settings-row-playback-end', title: '播放到末尾', desc: '播完整个列表后的行为（「连续查看下一文件夹」开着时先续接同级文件夹）', controls: [end] }),
    row({ id: 'settings-row-playback-fullscreen', title: '进入播放自动全屏', desc: '退出播放（Esc / P）时一并还原', controls: [fullscreen] }));
  return { el, hideExtras: () => { palette.hidden = true; } };
}

export function togglesPane(c) {
  const fs = c.deps.featureSwitches;
  const el = h('div', {}, note('可选功能的启用与停用：关掉只收起入口（按钮与快捷键），随时可以再打开。'));
  for (const { group, entries } of groupedSwitches(fs.list)) {
    el.append(h('div', { class: 'settings-group-title' }, group));
    for (const s of entries) {
      const defaultOn = s.default !== false;
      const sw = switchEl({
        id: `settings-switch-${s.key}`,
        checked: fs.isEnabled(s.key, defaultOn),
        title: `启用/停用「${s.title}」`,
        onchange: (on, input) => {
          fs.setEnabled(s.key, on);
          const now = fs.isEnabled(s.key, defaultOn);
          input.checked = now;
          c.toast(`${s.title}${now ? '已开启' : '已关闭'}`, 'info', 1600);
        },
      });
      el.append(row({ id: `settings-row-${s.key}`, title: s.title, desc: s.desc, controls: [sw] }));
    }
  }
  return { el };
}

export function keysPane(c) {
  const list = h('div', { id: 'settings-keys-list' });
  const render = () => {
    list.replaceChildren(...bindableList().map((item) => {
      const chip = h('span', { class: 'settings-key-chip', title: '当前生效的组合键' }, keyChipText(currentBinding(item.index)));
      return h('div', { class: 'settings-key-row', dataset: { index: item.index } },
        h('div', { class: 'settings-key-text' },
          h('div', { class: 'settings-key-title', title: item.desc }, item.desc),
          h('div', { class: 'settings-key-section' }, `${item.section}${item.overridden ? ' · 已改键' : ''}`)),
        chip);
    }));
  };
  const resetRow = h('div', { class: 'settings-keys-reset-row', id: 'settings-keys-reset-row' },
    button('恢复全部默认键位', {
      id: 'settings-keys-reset',
      onclick: () => {
        resetBinding();
        render();
        resetRow.remove();
        c.toast('已全部恢复默认键位', 'info', 1800);
      },
    }));
  render();
  const el = h('div', {},
    note('当前生效的组合键（只读展示，暂不支持修改）。方向键与成对键位的另一半不在此列——功能说明以带描述的条目为准。'),
    c.lsGet(OVERRIDES_KEY) !== null ? resetRow : null,
    list);
  return { el };
}

const AUTHOR = 'Vistelo 开发组';
const WEBSITE = 'https://vistelo.app';

export function aboutPane(c) {
  const d = c.deps;
  const version = h('span', { id: 'about-version' }, `v${d.getAppVersion()}`);
  const check = button('检查更新', {
    id: 'settings-check-update',
    cls: 'link-btn',
    onclick: async () => {
      await d.checkForUpdate(true);
      d.renderAboutUpdateHint();
    },
  });
  const site = button(WEBSITE, {
    id: 'about-website',
    cls: 'link-btn',
    onclick: () => d.openUrl(WEBSITE).catch((err) => c.toast(`无法打开网页: ${errorText(err)}`, 'error', 2600)),
  });
  const line = (label, ...value) => h('div', { class: 'settings-about-row' }, h('span', { class: 'settings-about-label' }, label), h('span', {}, ...value));
  const el = h('div', { class: 'settings-about' },
    h('div', { class: 'settings-about-banner' },
      h('div', { class: 'settings-about-icon', html: d.appIconHtml(56) }),
      h('div', {}, h('div', { class: 'settings-about-name' }, d.appName), h('div', { class: 'settings-about-sub' }, '轻量本地看图软件'))),
    line('版本', version, ' ', check),
    line('作者', AUTHOR),
    line('网站', site),
    line('许可', '完全免费'),
    h('div', { class: 'settings-about-lines' },
      h('div', {}, '支持 JPG / PNG / BMP / GIF / WebP / TIFF / SVG / HEIC / RAW'),
      h('div', {}, '图片查看 · 编辑 · 批量处理 · 格式转换'),
      h('div', {}, '纯本地处理 · 不联网 · 无广告')));
  return { el, afterMount: () => d.renderAboutUpdateHint() };
}

export function ossPane() {
  const el = h('div', {},
    note('本软件基于以下开源组件构建，感谢各项目及其贡献者：'),
    h('ul', { class: 'settings-oss-list', id: 'settings-oss-list' },
      OSS_LIST.map((lib) => h('li', { dataset: { name: lib.name } },
        h('span', { class: 'settings-oss-name' }, lib.name),
        `（${lib.license}）- ${lib.role}`))),
    note('以上组件多为 MIT / Apache-2.0 / BSD 等宽松许可。', { cls: 'settings-note settings-dim' }));
  return { el };
}
