// The recognition pane (engine, language, preparation) and the plug-in pane (the optional
// components, where each was found and where it belongs).

import { h, row, switchEl, button, note } from './settings-dom.js';
import {
  engineTag, systemEngineCurrent, languageOptions, pluginRowView, pluginModeText, errorText,
} from './settings-logic.js';

function openPluginDir(c, id) {
  return c.invoke('open_plugin_dir_cmd', { id })
    .then(() => c.toast('把插件文件放入该目录即可装载', 'info', 3600))
    .catch((err) => c.toast(`打开插件目录失败: ${errorText(err)}`, 'error', 3600));
}

export function ocrPane(c) {
  const d = c.deps;
  const engineList = h('div', { id: 'settings-ocr-engines', class: 'settings-list' });
  const langSelect = h('select', { id: 'settings-ocr-lang', class: 'settings-select' });
  const langRow = row({
    id: 'settings-row-ocr-lang',
    title: '识别语言',
    desc: '系统 OCR 支持的识别语言（需安装对应的 tesseract-ocr 语言数据包）',
    controls: [langSelect],
    extra: note('只列出本机已装语言数据的语言；其它语言要先用系统的包管理器安装对应的 tesseract-ocr-* 包。', { cls: 'settings-note settings-dim' }),
  });
  const enhance = switchEl({
    id: 'settings-ocr-enhance',
    title: '增强预处理',
    onchange: async (on, input) => {
      try {
        await c.update({ ocr_enhance: on });
        d.refreshOcrAvailability();
      } catch (err) {
        input.checked = !on;
        c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
      }
    },
  });
  let storedLang = '';

  langSelect.addEventListener('change', async () => {
    const v = langSelect.value;
    try {
      await c.update({ ocr_lang: v || null });
      storedLang = v;
      d.refreshOcrAvailability();
      c.toast(v ? '已切换识别语言' : '已改为跟随系统语言', 'success', 1800);
    } catch (err) {
      langSelect.value = storedLang;
      c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
    }
  });

  function renderEngines(engines) {
    engineList.replaceChildren(...engines.map((e) => {
      const tag = engineTag(e);
      const use = e.current
        ? button('使用中', { cls: 'dialog-btn dialog-btn-primary settings-small-btn', disabled: true })
        : button('启用', {
          disabled: !e.installed,
          onclick: async () => {
            try {
              await c.update({ ocr_engine: e.id });
            } catch (err) {
              c.toast(`保存设置失败: ${errorText(err)}`, 'error', 3000);
              return;
            }
            await load();
            d.refreshOcrAvailability();
            c.toast('已切换识别引擎', 'success', 1800);
          },
        });
      return h('div', { class: `settings-engine${e.installed ? '' : ' settings-uninstalled'}`, dataset: { engine: e.id } },
        h('div', { class: 'settings-row-text' },
          h('div', { class: 'title' }, String(e.name ?? e.id), ' ', h('span', { class: `settings-tag${tag.ok ? ' ok' : ''}` }, tag.text)),
          h('div', { class: 'desc' }, String(e.desc ?? ''))),
        h('div', { class: 'settings-row-controls' },
          e.builtin ? null : button('打开目录', { onclick: () => openPluginDir(c, e.id) }),
          use));
    }));
  }

  async function loadLanguages() {
    let langs;
    try {
      langs = await c.invoke('ocr_languages_cmd');
    } catch {
      langs = null;
    }
    langSelect.replaceChildren(...languageOptions(langs, storedLang).map((o) => {
      const opt = h('option', { value: o.value }, o.text);
      opt.selected = o.selected;
      return opt;
    }));
  }

  async function load() {
    let reply;
    try {
      reply = await c.invoke('ocr_engines_cmd');
    } catch {
      reply = { engines: [], lang: null, enhance: true };
    }
    const engines = Array.isArray(reply?.engines) ? reply.engines : [];
    storedLang = typeof reply?.lang === 'string' ? reply.lang : '';
    enhance.input.checked = reply?.enhance !== false;
    renderEngines(engines);
    langRow.hidden = !systemEngineCurrent(engines);
    if (!langRow.hidden) await loadLanguages();
  }

  const el = h('div', {},
    h('div', { class: 'settings-row settings-row-block', id: 'settings-row-ocr-engine' },
      h('div', { class: 'settings-row-text' },
        h('div', { class: 'title' }, '识别引擎'),
        h('div', { class: 'desc' }, '系统自带 OCR 零体积、不联网；插件引擎（如 RapidOCR）对中文印刷体、倾斜与竖排更强。引擎安装方式见「插件」页。'),
        engineList)),
    langRow,
    row({ id: 'settings-row-ocr-enhance', title: '增强预处理', desc: '识别前自动做小字放大、低对比拉伸、倾斜拉直（推荐开启）', controls: [enhance] }),
    note('看图时点工具条的「文本」按钮识别全图，或先框选区域再识别；识别结果可整段复制，框选可与图上行联动高亮。'));
  return { el, load };
}

export function pluginsPane(c) {
  const mode = note('可选功能组件按名称放入对应目录即可装载。', { id: 'settings-plugins-mode' });
  const exe = h('div', { id: 'settings-plugins-exe', class: 'settings-path-line' });
  const list = h('div', { id: 'settings-plugins-list', class: 'settings-list' });

  async function load() {
    let status;
    try {
      status = await c.invoke('plugins_status_cmd');
    } catch {
      status = { plugins: [], mode: 'portable', installRoot: '', exe: '' };
    }
    mode.textContent = pluginModeText(status);
    mode.title = status?.installRoot ? `安装位置：${status.installRoot}` : '';
    exe.textContent = status?.exe ? `当前程序：${status.exe}` : '';
    const plugins = Array.isArray(status?.plugins) ? status.plugins : [];
    if (plugins.length === 0) {
      list.replaceChildren(h('div', { class: 'settings-empty' }, '暂无可用插件'));
      return;
    }
    list.replaceChildren(...plugins.map((p) => {
      const v = pluginRowView(p);
      return h('div', { class: 'settings-plugin', dataset: { plugin: String(p.id ?? '') } },
        h('div', { class: 'settings-row-text' },
          h('div', { class: 'title' }, v.name, v.meta ? h('span', { class: 'settings-plugin-meta' }, ` ${v.meta}`) : null),
          h('div', { class: 'desc' }, v.desc),
          v.copyright ? h('div', { class: 'desc' }, v.copyright) : null,
          v.usage ? h('div', { class: 'desc' }, v.usage) : null,
          h('div', { class: 'settings-path-line', title: v.where }, v.location)),
        h('div', { class: 'settings-row-controls' },
          h('span', { class: `settings-tag${v.ok ? ' ok' : ''}` }, v.state),
          button('打开目录', { onclick: () => openPluginDir(c, p.id) })));
    }));
  }

  const el = h('div', {}, mode, exe, list);
  return { el, load };
}
