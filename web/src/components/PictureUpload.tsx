import { messageOf } from "../api";
import { readImage } from "../photo";
import { useWorkshop } from "../workshop";

// A step's one picture: shown once stored and replaced by choosing another file. A file the
// browser cannot decode as a picture is refused before anything is sent.
export function PictureUpload({ step, upload, picture, title, choose, uploading }: {
  step: number;
  upload: string;
  picture: string;
  title: string;
  choose: string;
  uploading: string;
}) {
  const { action, setError } = useWorkshop();

  const send = async (files: FileList | null) => {
    const file = files?.[0];
    if (!file) return;
    try {
      await action(step, upload, { dataUrl: await readImage(file) }, uploading);
    } catch (failure) {
      setError(messageOf(failure));
    }
  };

  return (
    <section>
      <h3>{title}</h3>
      {picture.startsWith("data:image/") ? <img className="preview" src={picture} alt={title} /> : null}
      <label className="file-button">
        {choose}
        <input type="file" accept="image/*" hidden onChange={(event) => void send(event.target.files)} />
      </label>
    </section>
  );
}
