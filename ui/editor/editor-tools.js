// The editor's photo tools, watermark panel and way out (save and copy), plugged into edit mode
// in one call from the page shell.

import { samePath } from '../kit/paths.js';
import { extOf, isRawPath } from '../viewer/pairing.js';
import { installPhotoTools } from './photo-tools.js';
import { initPhotoBar } from './photo-bar.js';
import { copyToClipboard, initEditorSave, saveImageAs, takeReloadAfterExit } from './editor-save.js';
import { initWatermarkPanel } from './watermark-panel.js';

// editPage: initEditMode's answer. deps: doc, win, session (the viewer session), storage,
// confirm(message, title), saveDialog(options), openDialog(options), fileUrl(path),
// refreshAfterSave(paths), showCurrent() (shows the current picture again from disk).
export function initEditorTools(editPage, deps) {
  const { doc, win, session } = deps;
  const editor = editPage.editor;
  editor.use(installPhotoTools);
  const photoBar = initPhotoBar({ doc, win, editMode: editPage });
  const currentPath = () => session.currentEntry()?.path ?? null;

  initEditorSave({
    doc,
    editor,
    editMode: () => session.editMode,
    currentPath,
    source: () => {
      const entry = session.currentEntry();
      const path = entry?.path ?? '';
      const info = entry?._info;
      return {
        path,
        width: info?.width ?? 0,
        height: info?.height ?? 0,
        animated: Boolean(editPage.editingAnimation) || extOf(path) === 'gif',
        raw: isRawPath(path),
        preview: editPage.hd === false,
      };
    },
    saveDialog: deps.saveDialog,
    confirm: deps.confirm,
    refreshAfterSave: deps.refreshAfterSave,
    // The copy completes the edit: the same closing steps as leaving, without the question.
    leaveEditMode: () => {
      editPage.closeEditPopups();
      editor.setShowOriginal(false);
      editor.exit();
    },
    reloadCurrent: () => deps.showCurrent(),
    closeStraighten: () => photoBar.closeStraighten(),
  });
  editPage.setOutput({ save: () => saveImageAs(), copy: () => copyToClipboard() });
  // A source written over during the edit is shown again from disk once the canvas is gone.
  editPage.onLeave(() => {
    // A full-size filtered copy of a big picture is large; it belongs to this edit only.
    editor.filterLayer.drop();
    const path = takeReloadAfterExit();
    if (path && samePath(currentPath(), path)) deps.showCurrent();
  });

  initWatermarkPanel({
    doc,
    storage: deps.storage,
    editMode: editPage,
    openDialog: deps.openDialog,
    fileUrl: deps.fileUrl,
  });
}
